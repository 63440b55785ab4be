// The one table of the program's commands.
//
// HOW TO ADD A COMMAND: write its body next to its logic with one of the
// two signatures of lib/commands.hpp,
//     Result<lib::Reply> cmd_x(lib::CommandContext& ctx);             // inline, main thread
//     rt::Task<Result<lib::Reply>> cmd_x(lib::CommandContext ctx);     // task, runtime worker
// read the page's arguments first with ctx.required_text("key") /
// ctx.optional_text("key") (return their error unchanged: it is the
// framework's invalid-argument rejection), reach AppState with ctx.state(),
// then add ONE line below, in the order of the list of names in
// dispatcher.cpp, plus your library in this folder's CMakeLists.txt.
// Only the four commands named there as inline run inline; every other
// command is a task_command. A name that is not in this table rejects as
// "command <name> not found".
#include "api/transcription/translation_arming.hpp"  // translation arming
#include "audio/commands/mic_commands.hpp"  // microphone commands (audio)
#include "audio/recording/recording.hpp"  // recording commands
#include "auth/commands/account_commands.hpp"  // account commands
#include "config/history.hpp"
#include "hotkey/thread/hotkey_commands.hpp"  // hotkey changes
#include "lib/app_commands.hpp"
#include "lib/commands.hpp"
#include "lib/diagnostics.hpp"        // cmd_get_diagnostics
#include "lib/settings_commands.hpp"  // settings and onboarding commands
#include "selection/polish.hpp"  // selection polish

#include <array>

namespace sayloom::lib {
namespace {

Result<Reply> cmd_get_history(CommandContext& ctx) {
  return Reply(config::cmd_get_history(ctx.services->env, ctx.services->files));
}

Result<Reply> cmd_clear_history(CommandContext& ctx) {
  if (auto r = config::cmd_clear_history(ctx.services->env, ctx.services->files); !r.ok()) {
    return std::move(r).error();
  }
  return Reply(nullptr);
}

// selection (src/selection): the page's argument, then the body.
rt::Task<Result<Reply>> cmd_polish_selection(CommandContext ctx) {
  Result<std::optional<std::string>> translate_to = ctx.optional_text("translateTo");
  if (!translate_to) co_return std::move(translate_to).error();
  Result<void> polished = co_await selection::polish_selection(ctx.app, std::move(*translate_to));
  if (!polished) co_return std::move(polished).error();
  co_return Reply(nullptr);
}

constexpr auto kTable = std::to_array<CommandEntry>({
    inline_command("cmd_quit", cmd_quit),
    inline_command("cmd_app_version", cmd_app_version),
    inline_command("cmd_get_history", cmd_get_history),
    inline_command("cmd_clear_history", cmd_clear_history),
    // settings, onboarding, diagnostics (src/lib)
    task_command("cmd_open_settings", cmd_open_settings),
    task_command("cmd_get_config", cmd_get_config),
    task_command("cmd_set_config", cmd_set_config),
    task_command("cmd_mark_onboarding_done", cmd_mark_onboarding_done),
    task_command("cmd_get_diagnostics", cmd_get_diagnostics),
    // account (src/auth/commands)
    task_command("cmd_get_account", auth::cmd_get_account),
    task_command("cmd_sign_out", auth::cmd_sign_out),
    task_command("cmd_get_usage", auth::cmd_get_usage),
    task_command("cmd_open_billing_portal", auth::cmd_open_billing_portal),
    // translation arming (src/api/transcription)
    task_command("cmd_arm_translate", api::cmd_arm_translate),
    // selection
    task_command("cmd_polish_selection", cmd_polish_selection),
    // hotkeys (src/hotkey/thread)
    task_command("cmd_set_hotkey", hotkey::cmd_set_hotkey),
    task_command("cmd_set_selection_hotkey", hotkey::cmd_set_selection_hotkey),
    task_command("cmd_hotkey_capture", hotkey::cmd_hotkey_capture),
    // recording (src/audio/recording)
    task_command("cmd_start_recording", recording::cmd_start_recording),
    task_command("cmd_stop_recording", recording::cmd_stop_recording),
    // microphone (src/audio/commands)
    task_command("cmd_list_audio_devices", audio::cmd_list_audio_devices),
    task_command("cmd_start_mic_test", audio::cmd_start_mic_test),
    task_command("cmd_stop_mic_test", audio::cmd_stop_mic_test),
});

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

}  // namespace sayloom::lib
