// A scripted updater for tests (platform/updater.hpp).
//
//   auto updater = std::make_shared<FakeUpdater>();
//   updater->update = UpdateInfo{.version = "0.2.30", .current_version = "0.2.29"};
//   updater->chunks = {{100, 300}, {200, 300}};
//   app.set_updater(updater);
//
// check(): fails with `fail_check`, else answers `update` (nullopt: up to
// date). download_and_install(): reports each of `chunks` to the chunk
// callback, then fails with `fail_download` (before completion, like a bad
// status) or calls the completion callback and fails with `fail_install`
// (like a bad signature), else records the install and returns success.
// `calls()` lists "check" and "download_and_install <version>".
//
// Threads: any thread; one mutex guards the recorded calls. Set the script
// before the task runs.
#pragma once

#include "platform/updater.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace sayloom::platform::fake {

class FakeUpdater final : public Updater {
 public:
  rt::Task<Result<std::optional<UpdateInfo>>> check() override;
  rt::Task<Result<void>> download_and_install(UpdateInfo update, UpdateChunkCallback on_chunk,
                                             UpdateDownloadedCallback on_downloaded) override;

  std::optional<std::string> switched_off() const override { return off; }

  // Makes the updater a switched-off one, with this reason.
  std::optional<std::string> off;
  std::optional<Error> fail_check;
  std::optional<UpdateInfo> update;
  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
  std::optional<Error> fail_download;
  std::optional<Error> fail_install;

  std::vector<std::string> calls() const;
  bool installed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool installed_ = false;
};

}  // namespace sayloom::platform::fake
