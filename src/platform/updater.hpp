// The updater facility: asks the signed update feed for a newer version,
// downloads it, checks its signature, installs it and restarts the program.
//
//   Result<std::shared_ptr<Updater>> updater = app.updater();
//   auto found = co_await (*updater)->check();          // nullopt: up to date
//   co_await (*updater)->download_and_install(*update, on_chunk, on_downloaded);
//
// Implementations: src/platform/linux/update/ (feed over HTTPS, minisign
// signature, the executable replaced in place and started again) and
// src/platform/fake/updater/ (scripted, for tests).
//
// Threads: both operations from tasks on any executor. The callbacks run on
// whatever thread receives the download (the HTTP client's I/O thread for
// the real facility): they must be quick and take no lock the caller holds.
#pragma once

#include "core/error.hpp"
#include "runtime/task.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sayloom::platform {

// A newer version found in the feed.
struct UpdateInfo {
  std::string version;          // the feed's version, e.g. "0.2.30"
  std::string current_version;  // the running version
  std::string download_url;     // the package
  std::string signature;        // base64 of the package's .minisig file text
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// One received chunk: its size and the size the server announced, if any.
using UpdateChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
// Called once when the package has been received completely.
using UpdateDownloadedCallback = std::function<void()>;

class Updater {
 public:
  virtual ~Updater() = default;

  // Reads the feed. nullopt when its version is not newer than the running
  // one; an error when it cannot be fetched or read.
  virtual rt::Task<Result<std::optional<UpdateInfo>>> check() = 0;

  // Downloads the package, checks its signature and installs it. On success
  // the real facility ends the process (exit code 0) after starting the new
  // version, so it returns only with an error: nothing was installed. Fakes
  // return success.
  virtual rt::Task<Result<void>> download_and_install(UpdateInfo update, UpdateChunkCallback on_chunk,
                                                     UpdateDownloadedCallback on_downloaded) = 0;

  // Why this program never updates itself (for instance a build without an
  // update key), or nullopt when it does. A switched-off updater contacts
  // nothing: the update task says so once and ends.
  virtual std::optional<std::string> switched_off() const { return std::nullopt; }

 protected:
  Updater() = default;
  Updater(const Updater&) = default;
  Updater& operator=(const Updater&) = default;
};

}  // namespace sayloom::platform
