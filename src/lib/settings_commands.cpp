/*
 * Command bodies that read or replace the Config held in the application's shared state, each as a
 * runtime task. Writers change the record under its lock and save config.json before that lock is
 * released, so a failed save returns its error while the new record stays live.
 */
#include "lib/settings_commands.hpp"

#include "config/config_file.hpp"
#include "lib/autostart.hpp"
#include "state/app_state.hpp"
#include "tray/windows.hpp"

namespace sayloom::lib {

rt::Task<Result<Reply>> cmd_get_config(CommandContext ctx) {
  config::Config copy = co_await state::clone_config(ctx.state().config);
  co_return config::config_to_value(copy);
}

rt::Task<Result<Reply>> cmd_set_config(CommandContext ctx) {
  // Rejects an argument list that gives newConfig more than once, before any parsing.
  if (Result<void> unique = ctx.no_repeated_keys(config::kNewConfigArg); !unique) co_return std::move(unique).error();
  Result<config::Config> incoming = config::config_from_command_arg(ctx.args);
  if (!incoming.ok()) co_return ctx.invalid_arg(config::kNewConfigArg, incoming.error().message());
  // Read before the move below hands the record over.
  const bool launch_at_login = incoming->launch_at_login;
  Result<void> saved = ok();
  {
    auto guard = co_await ctx.state().config->lock();
    *guard = std::move(*incoming);
    saved = config::save_config(*guard, ctx.services->env, ctx.services->files);
  }
  // Autostart follows only a saved config, after the lock's scope has ended.
  if (!saved.ok()) co_return std::move(saved).error();
  align_autostart(*ctx.app, launch_at_login);
  co_return Reply(nullptr);
}

rt::Task<Result<Reply>> cmd_mark_onboarding_done(CommandContext ctx) {
  auto guard = co_await ctx.state().config->lock();
  guard->has_completed_onboarding = true;
  if (Result<void> saved = config::save_config(*guard, ctx.services->env, ctx.services->files); !saved.ok()) {
    co_return std::move(saved).error();
  }
  if (auto window = ctx.app->get_window(tray::kOnboardingLabel)) {
    (void)window->close();  // a close that cannot be delivered is ignored
  }
  co_return Reply(nullptr);
}

rt::Task<Result<Reply>> cmd_open_settings(CommandContext ctx) {
  if (Result<void> shown = tray::show_settings_window(*ctx.app); !shown.ok()) co_return std::move(shown).error();
  co_return Reply(nullptr);
}

}  // namespace sayloom::lib
