// The updater facility on Linux (platform/updater.hpp).
//
// check(): GET the feed (https, or http to a loopback host; at most
// kMaxFeedBytes), pick this platform's entry, compare its version with the
// running one as semantic versions.
// download_and_install(): the package URL must be https (or loopback http);
// the package is streamed with "Accept: application/octet-stream" into a
// private folder (0700) of the temporary directory, its minisign signature
// checked against the configured key, and only then is it put in place of
// the executable (install.hpp). Then the exit clean-up runs (the
// single-instance lock is released), the new executable is started with
// the current arguments and the process ends with code 0. Every failure
// before that leaves the executable as it was and returns the error; the
// download folder is always removed.
//
// Threads: operations from tasks on any executor; the HTTP client's I/O
// thread writes the download and calls the chunk callback; the signature
// check and the file copy run on the runtime's blocking pool when there is
// one. No locks of its own.
#pragma once

#include "core/error.hpp"
#include "platform/linux/update/minisign.hpp"
#include "platform/updater.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sayloom::net {
class HttpClient;
}

namespace sayloom::platform::linux_update {

struct LinuxUpdaterConfig {
  std::string feed_url;
  // Base64 of the minisign public key file's text; empty: none configured.
  std::string public_key;
  std::string current_version;
  std::string platform_key;
  // The executable to replace and start again, and its arguments (those
  // after the program path).
  std::filesystem::path executable;
  std::vector<std::string> args;
  // Where the private download folder goes; empty: the temporary directory.
  std::filesystem::path temp_dir;
  // The shell's exit clean-up (releases the single-instance lock).
  std::function<void()> exit_clean_up;
  // Ends the process with the code; empty: flush the C streams and _Exit.
  // Tests put a recorder here, and download_and_install then returns.
  std::function<void(int code)> end_process;
};

// The build's configuration: the feed at SAYLOOM_WEBSITE_ORIGIN +
// kUpdateFeedPath, the key SAYLOOM_UPDATE_PUBKEY, the program's version,
// this platform's key and /proc/self/exe.
LinuxUpdaterConfig build_config(std::vector<std::string> args, std::function<void()> exit_clean_up);

// The updater of a build without an update key: it contacts nothing and
// says why (switched_off()).
class SwitchedOffUpdater final : public Updater {
 public:
  explicit SwitchedOffUpdater(std::string reason) : reason_(std::move(reason)) {}
  rt::Task<Result<std::optional<UpdateInfo>>> check() override;
  rt::Task<Result<void>> download_and_install(UpdateInfo update, UpdateChunkCallback on_chunk,
                                             UpdateDownloadedCallback on_downloaded) override;
  std::optional<std::string> switched_off() const override { return reason_; }

 private:
  std::string reason_;
};

// The updater for `config`: a switched-off one when it holds no public key,
// else a LinuxUpdater (create()).
Result<std::shared_ptr<Updater>> make_updater(LinuxUpdaterConfig config);

class LinuxUpdater final : public Updater {
 public:
  // Fails without a usable public key, with a feed URL that is not safe,
  // or when the HTTP client cannot be set up.
  static Result<std::shared_ptr<LinuxUpdater>> create(LinuxUpdaterConfig config);

  rt::Task<Result<std::optional<UpdateInfo>>> check() override;
  rt::Task<Result<void>> download_and_install(UpdateInfo update, UpdateChunkCallback on_chunk,
                                             UpdateDownloadedCallback on_downloaded) override;

 private:
  LinuxUpdater(LinuxUpdaterConfig config, PublicKey key, std::shared_ptr<net::HttpClient> http);

  LinuxUpdaterConfig config_;
  PublicKey key_;
  std::shared_ptr<net::HttpClient> http_;
};

}  // namespace sayloom::platform::linux_update
