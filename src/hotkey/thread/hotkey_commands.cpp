/*
 * Runs the hotkey page commands and settings changes as runtime tasks. Each is sent to the hotkey
 * thread as a HotkeyCommand carrying a oneshot reply, which is then awaited. set_hotkey holds the
 * config lock across that round trip and stores the text only on success. cmd_hotkey_capture notes
 * the armed window in the shared state and installs a watch that ends the pause when that window
 * is destroyed.
 */
#include "hotkey/thread/hotkey_commands.hpp"

#include "config/config_file.hpp"
#include "hotkey/thread/hotkey_thread.hpp"
#include "runtime/oneshot.hpp"
#include "state/app_state.hpp"

#include <optional>
#include <utility>

namespace sayloom::hotkey {
namespace {

// Prefix for failures to hand the command over or to get any reply back.
Error send_failed(std::string_view reason) { return Error::format("send to hotkey thread: {}", reason); }

// Hands the change to the hotkey thread and waits for its outcome.
rt::Task<Result<void>> apply_on_hotkey_thread(platform::App& app, HotkeyCommand::Kind kind, std::string text) {
  // The sender is copied out under the shared mutex; with no shared state or no stored sender,
  // nothing is sent.
  std::shared_ptr<HotkeyThreadShared> shared = hotkey_thread_shared(app);
  std::optional<rt::Sender<HotkeyCommand>> sender;
  if (shared) sender = shared->sender();
  if (!sender) co_return Error("hotkey thread not installed");

  // The reply carries none for success or the thread's error. recv fails when the sender is
  // dropped unanswered.
  auto [reply_tx, reply_rx] = rt::oneshot<std::optional<Error>>();
  HotkeyCommand command;
  command.kind = kind;
  command.text = std::move(text);
  command.reply.emplace(std::move(reply_tx));
  // A closed channel, meaning the thread has ended, fails here with the channel's own message.
  if (Result<void> sent = sender->send(std::move(command)); !sent) co_return send_failed(sent.error().message());

  Result<std::optional<Error>> outcome = co_await reply_rx.recv();
  // The thread ended with the change still queued: it never got there.
  if (!outcome) co_return send_failed(rt::kClosedChannelSend);
  if (*outcome) co_return std::move(**outcome);
  co_return ok();
}

// Ends the pause when the window whose capture started it goes away (a
// closed settings window cannot say that its capture ended). Installed once.
struct CaptureWindowWatch {};

void watch_capture_window(platform::App& app) {
  // manage succeeds only for the first CaptureWindowWatch, so the window handler is added once
  // however often a capture is armed.
  if (!app.manage(std::make_shared<CaptureWindowWatch>())) return;
  app.on_window_event([](platform::App& a, const platform::WindowEvent& event) {
    if (event.kind != platform::WindowEvent::Kind::Destroyed) return;
    std::shared_ptr<HotkeyThreadShared> shared = hotkey_thread_shared(a);
    // Only the window noted by the last armed request counts; other windows closing leave the
    // pause alone.
    if (!shared || shared->capture_window() != event.label) return;
    // Cleared first, so this watch does nothing more until a new capture is armed.
    shared->set_capture_window({});
    if (std::optional<rt::Sender<HotkeyCommand>> sender = shared->sender()) {
      // Sent without a reply, so the main thread never waits on the hotkey thread.
      HotkeyCommand command;
      command.kind = HotkeyCommand::Kind::EndCapturePause;
      (void)sender->send(std::move(command));  // a thread that ended holds no grabs
    }
  });
}

rt::Task<Result<void>> set_hotkey(platform::App& app, const platform::Environment& env, platform::Files& files,
                                  HotkeyCommand::Kind kind, std::string text) {
  state::Slot<config::Config> slot = app.state<state::AppState>().config;
  auto config = co_await slot->lock();
  // text is taken by value here, so a copy goes to the thread and the original stays for the
  // settings. On failure the settings, the file and the event are all left untouched.
  Result<void> applied = co_await apply_on_hotkey_thread(app, kind, text);
  if (!applied) co_return applied;
  if (kind == HotkeyCommand::Kind::SetHotkey) {
    config->hotkey = std::move(text);
  } else {
    config->selection_hotkey = std::move(text);
  }
  (void)config::save_config(*config, env, files);  // the live binding stands either way
  (void)app.emit(kConfigChangedEvent, nullptr);
  co_return ok();
}

rt::Task<Result<lib::Reply>> run_command(lib::CommandContext ctx, HotkeyCommand::Kind kind) {
  // A missing or non-text accelerator argument ends the command with the context's error before
  // anything is sent.
  Result<std::string> text = ctx.required_text("accelerator");
  if (!text) co_return std::move(text).error();
  Result<void> set = co_await set_hotkey(*ctx.app, ctx.services->env, ctx.services->files, kind, std::move(*text));
  if (!set) co_return std::move(set).error();
  co_return lib::Reply(nullptr);
}

}  // namespace

rt::Task<Result<void>> set_dictation_hotkey(platform::App& app, const platform::Environment& env,
                                            platform::Files& files, std::string text) {
  return set_hotkey(app, env, files, HotkeyCommand::Kind::SetHotkey, std::move(text));
}

rt::Task<Result<void>> set_selection_hotkey(platform::App& app, const platform::Environment& env,
                                            platform::Files& files, std::string text) {
  return set_hotkey(app, env, files, HotkeyCommand::Kind::SetSelectionHotkey, std::move(text));
}

rt::Task<Result<lib::Reply>> cmd_set_hotkey(lib::CommandContext ctx) {
  return run_command(std::move(ctx), HotkeyCommand::Kind::SetHotkey);
}

rt::Task<Result<lib::Reply>> cmd_set_selection_hotkey(lib::CommandContext ctx) {
  return run_command(std::move(ctx), HotkeyCommand::Kind::SetSelectionHotkey);
}

rt::Task<Result<lib::Reply>> cmd_hotkey_capture(lib::CommandContext ctx) {
  Result<bool> armed = ctx.required_bool("armed");
  if (!armed) co_return std::move(armed).error();
  if (std::shared_ptr<HotkeyThreadShared> shared = hotkey_thread_shared(*ctx.app)) {
    watch_capture_window(*ctx.app);
    // Arming notes the calling window; disarming clears it, so that window's later destruction
    // sends nothing.
    shared->set_capture_window(*armed ? ctx.window_label : std::string());
  }
  const HotkeyCommand::Kind kind = *armed ? HotkeyCommand::Kind::PauseForCapture : HotkeyCommand::Kind::EndCapturePause;
  // No text is needed for a pause. The thread answers none for both pause kinds, so only a missing
  // thread or a closed channel fails here.
  Result<void> applied = co_await apply_on_hotkey_thread(*ctx.app, kind, {});
  if (!applied) co_return std::move(applied).error();
  co_return lib::Reply(nullptr);
}

}  // namespace sayloom::hotkey
