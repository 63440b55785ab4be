// The settings and first-run commands of the pages:
//   cmd_get_config            the live Config, compact JSON (14 keys in order)
//   cmd_set_config            replaces the live Config with `newConfig`, saves
//                             config.json, then brings start-at-login in line
//   cmd_mark_onboarding_done  has_completed_onboarding = true, saves, closes
//                             the onboarding window
//   cmd_open_settings         shows (or builds) the settings window
// A failed save replies "serialize config" / "write config"; the changed
// record stays live in memory. Autostart failures are only logged (WARN,
// sayloom_lib, "autostart enable failed: {:?}" / "autostart disable
// failed: {:?}").
//
// Threads: task bodies on runtime workers. Each takes the config lock alone
// and holds it while config.json is written (and, for onboarding, while the
// window's close is requested); the autostart calls come after it is
// released.
#pragma once

#include "lib/commands.hpp"
#include "runtime/task.hpp"

namespace sayloom::lib {

rt::Task<Result<Reply>> cmd_get_config(CommandContext ctx);
rt::Task<Result<Reply>> cmd_set_config(CommandContext ctx);
rt::Task<Result<Reply>> cmd_mark_onboarding_done(CommandContext ctx);
rt::Task<Result<Reply>> cmd_open_settings(CommandContext ctx);

}  // namespace sayloom::lib
