/*
 * Makes one update attempt per launch. The task sleeps kUpdateDelay on the runtime clock, then
 * check_and_install takes the updater facility through its switch, check and download-and-install
 * steps in that order. It returns ok early when the facility is switched off or nothing newer
 * exists. Every error from those steps comes back as one Result, so auto_update_task logs a single
 * warning.
 */
#include "update/auto_update.hpp"

#include "core/debug.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace sayloom::update {
namespace {

// Steps 2 to 7; every failure comes back for the one warning line.
rt::Task<Result<void>> check_and_install(platform::App& app) {
  Result<std::shared_ptr<platform::Updater>> updater = app.updater();
  if (!updater) co_return std::move(updater).error();
  std::shared_ptr<platform::Updater> facility = *updater;
  // A reason string means this build does not update itself, so no check is made.
  if (std::optional<std::string> off = facility->switched_off()) {
    log::info(log::kLib, "automatic update is switched off: {}", *off);
    co_return ok();
  }

  Result<std::optional<platform::UpdateInfo>> found = co_await facility->check();
  if (!found) co_return std::move(found).error();
  if (!*found) {
    log::info(log::kLib, "already up to date");
    co_return ok();
  }
  platform::UpdateInfo update = std::move(**found);
  log::info(log::kLib, "update available: {} (current {})", update.version, update.current_version);

  // Progress is logged only when the total size is known.
  platform::UpdateChunkCallback on_chunk = [](std::size_t chunk, std::optional<std::uint64_t> total) {
    if (total) log::debug(log::kLib, "update: {}/{}", chunk, *total);
  };
  platform::UpdateDownloadedCallback on_downloaded = [] { log::info(log::kLib, "update download complete"); };
  Result<void> installed =
      co_await facility->download_and_install(std::move(update), std::move(on_chunk), std::move(on_downloaded));
  co_return installed;
}

}  // namespace

rt::Task<void> auto_update_task(platform::App* app) {
  co_await app->runtime().clock().sleep(kUpdateDelay);
  Result<void> outcome = co_await check_and_install(*app);
  if (!outcome) log::warn(log::kLib, "update check failed: {}", dbg(outcome.error()));
}

}  // namespace sayloom::update
