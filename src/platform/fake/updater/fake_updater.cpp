/*
 * Scripted updater that logs each call under a mutex and then replays its public script fields.
 * download_and_install reports every chunk before checking for a failure, so chunk callbacks fire
 * even when the download then fails.
 */
#include "platform/fake/updater/fake_updater.hpp"

namespace sayloom::platform::fake {

rt::Task<Result<std::optional<UpdateInfo>>> FakeUpdater::check() {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("check");
  }
  if (fail_check) co_return *fail_check;
  co_return update;
}

rt::Task<Result<void>> FakeUpdater::download_and_install(UpdateInfo info, UpdateChunkCallback on_chunk,
                                                        UpdateDownloadedCallback on_downloaded) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("download_and_install " + info.version);
  }
  for (const auto& [size, total] : chunks) {
    if (on_chunk) on_chunk(size, total);
  }
  if (fail_download) co_return *fail_download;
  if (on_downloaded) on_downloaded();
  if (fail_install) co_return *fail_install;
  // Reached only when no failure is scripted.
  std::lock_guard lock(mutex_);
  installed_ = true;
  co_return ok();
}

std::vector<std::string> FakeUpdater::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeUpdater::installed() const {
  std::lock_guard lock(mutex_);
  return installed_;
}

}  // namespace sayloom::platform::fake
