/*
 * Runs the hotkey thread. install_hotkey_thread copies both hotkey texts from the settings,
 * creates the shared state and a command channel, and starts a detached thread. That thread's
 * HotkeyLoop owns the manager, both bindings, the capture pause and the press times. Each pass
 * pumps the manager, applies every queued command, expires the pause, handles one event and
 * sleeps. Dictation presses bump the shared press counter that hold watchers compare against,
 * while HotkeyThreadShared carries the sender and capture window under its mutex for other
 * threads.
 */
#include "hotkey/thread/hotkey_thread.hpp"

#include "core/debug.hpp"
#include "hotkey/hotkey_text.hpp"
#include "hotkey/thread/capture_pause.hpp"
#include "hotkey/thread/hold_watcher.hpp"
#include "hotkey/thread/registration.hpp"
#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

#include <pthread.h>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace sayloom::hotkey {
namespace {

constexpr std::chrono::milliseconds kLoopPause{20};
// Presses closer than this to the last accepted press of the same hotkey are taken as auto-repeat
// and dropped.
constexpr std::uint64_t kDebounceMs = 400;

// The hotkey thread's own state: the manager, both bindings, the press times.
class HotkeyLoop {
 public:
  HotkeyLoop(platform::App& app, std::shared_ptr<const HotkeyDeps> deps, std::shared_ptr<HotkeyThreadShared> shared)
      : app_(app),
        deps_(std::move(deps)),
        shared_(std::move(shared)),
        clock_(app.runtime().clock()),
        start_(clock_.now()) {}

  Result<void> run(const std::string& dictation_text, const std::string& selection_text,
                   rt::Receiver<HotkeyCommand>& commands) {
    // An empty factory is treated like a failed one, so the thread ends with "create manager: no
    // hotkey manager".
    auto created = deps_->make_manager ? deps_->make_manager()
                                       : Result<std::unique_ptr<platform::HotkeyManager>>(Error("no hotkey manager"));
    if (!created) return Error::format("create manager: {}", created.error());
    manager_ = std::move(*created);

    // A failed initial registration is only logged. The loop still runs, so a later change can
    // still succeed.
    if (auto r = register_dictation_hotkey(*manager_, dictation_, dictation_text); !r) {
      log::warn(log::kHotkey, "initial hotkey {}: {}", dbg(dictation_text), r.error());
    }
    if (auto r = register_selection_hotkey(*manager_, selection_, selection_text); !r) {
      log::warn(log::kHotkey, "initial selection hotkey {}: {}", dbg(selection_text), r.error());
    }

    // Commands come before the expiry check, so a renewal that is already queued keeps the pause.
    // Only one event is taken per pass; any further events are left for later passes.
    while (!shared_->stop_requested.load()) {
      manager_->pump();
      while (std::optional<HotkeyCommand> command = commands.try_recv()) apply(std::move(*command));
      pause_.end_if_expired(*manager_, bindings(), clock_.now());
      if (std::optional<platform::HotkeyEvent> event = manager_->next_event()) handle(*event);
      clock_.sleep_blocking(kLoopPause);
    }
    return ok();
  }

 private:
  // Built from references to the members, so the pause can clear a binding that cannot be taken
  // back.
  CapturePause::Bindings bindings() { return {dictation_, selection_}; }

  void apply(HotkeyCommand command) {
    // Default is success: the pause kinds leave it unchanged and are answered with none.
    Result<void> result;
    switch (command.kind) {
      case HotkeyCommand::Kind::PauseForCapture:
        pause_.hold(*manager_, bindings(), clock_.now());
        break;
      case HotkeyCommand::Kind::EndCapturePause:
        pause_.end(*manager_, bindings(), "the capture ended");
        break;
      case HotkeyCommand::Kind::SetHotkey:
        // A committed capture: the grabs are back before the change, which
        // then compares with the binding that is really active.
        pause_.end(*manager_, bindings(), "a hotkey was changed");
        result = register_dictation_hotkey(*manager_, dictation_, command.text);
        if (!result) log::warn(log::kHotkey, "set hotkey {}: {}", dbg(command.text), result.error());
        break;
      case HotkeyCommand::Kind::SetSelectionHotkey:
        pause_.end(*manager_, bindings(), "a hotkey was changed");
        result = register_selection_hotkey(*manager_, selection_, command.text);
        if (!result) log::warn(log::kHotkey, "set selection hotkey {}: {}", dbg(command.text), result.error());
        break;
    }
    // Commands from the window watch carry no reply, so they get no answer.
    if (command.reply) {
      std::optional<Error> outcome;
      if (!result) outcome = std::move(result).error();
      (void)command.reply->send(std::move(outcome));  // the command may have given up waiting
    }
  }

  void handle(const platform::HotkeyEvent& event) {
    if (event.state != platform::HotkeyEvent::State::Pressed) return;
    if (pause_.active()) return;  // a press from before the pause: the page gets the keys now
    // With no selection binding, every press, whatever its id, counts as dictation.
    if (selection_ && selection_->id == event.id) {
      selection_press();
    } else {
      dictation_press();
    }
  }

  // Milliseconds since the thread started, read when the event is handled.
  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count());
  }

  // Clamps to 0 when the clock reads earlier than the last press. For example, now 100 and last
  // 150 give 0, which counts as a repeat.
  static std::uint64_t since(std::uint64_t now, std::uint64_t last) { return now >= last ? now - last : 0; }

  void selection_press() {
    const std::uint64_t now = now_ms();
    // Dropped presses do not move the last time, so the window counts from the last accepted
    // press. With last 1000, a press at 1300 is dropped and one at 1450 is accepted.
    if (last_selection_ms_ && since(now, *last_selection_ms_) < kDebounceMs) return;
    last_selection_ms_ = now;
    log::info(log::kHotkey, "selection hotkey pressed");
    spawn("capture_selection", deps_->tasks.capture_selection);
  }

  void dictation_press() {
    const std::uint64_t now = now_ms();
    if (last_dictation_ms_ && since(now, *last_dictation_ms_) < kDebounceMs) {
      log::debug(log::kHotkey, "hotkey auto-repeat ignored ({}ms since last)", since(now, *last_dictation_ms_));
      return;
    }
    last_dictation_ms_ = now;
    log::info(log::kHotkey, "hotkey pressed");
    // n is the counter value after this press. It is bumped before the new watcher starts, so any
    // older watcher sees the change at its next poll and ends.
    const std::uint64_t n = shared_->press_counter.fetch_add(1) + 1;
    spawn("toggle_recording", deps_->tasks.toggle_recording);

    // Relaxed load of the value parse_dictation_hotkey last stored. A value of 0, or a missing key
    // state, means no watcher is started.
    const std::uint16_t vk = hold_key.load(std::memory_order_relaxed);
    if (vk == 0 || deps_->key_state == nullptr) return;  // toggle only
    // Counted before the thread exists, so live_watchers never reads 0 while a started watcher
    // runs. The count is undone below if the thread cannot start.
    shared_->live_watchers.fetch_add(1);
    try {
      std::thread(hold_watcher, n, vk, &app_, deps_, shared_).detach();
    } catch (const std::system_error& e) {
      shared_->live_watchers.fetch_sub(1);
      log::warn(log::kHotkey, "could not start the hold watcher ({}); this press toggles only", e.what());
    }
  }

  void spawn(const char* name, const std::function<rt::Task<void>(platform::App*)>& factory) {
    if (factory) app_.runtime().spawn(name, factory(&app_));
  }

  platform::App& app_;
  std::shared_ptr<const HotkeyDeps> deps_;
  std::shared_ptr<HotkeyThreadShared> shared_;
  rt::Clock& clock_;
  const rt::TimePoint start_;
  std::unique_ptr<platform::HotkeyManager> manager_;
  std::optional<ParsedHotkey> dictation_;
  std::optional<ParsedHotkey> selection_;
  CapturePause pause_;
  std::optional<std::uint64_t> last_dictation_ms_;  // none: no press accepted yet
  std::optional<std::uint64_t> last_selection_ms_;
};

void hotkey_thread(platform::App* app, std::shared_ptr<const HotkeyDeps> deps,
                   std::shared_ptr<HotkeyThreadShared> shared, std::string dictation_text, std::string selection_text,
                   rt::Receiver<HotkeyCommand> commands) {
  pthread_setname_np(pthread_self(), "hotkey");  // named for profilers and /proc
  // The loop lives in this lambda so that it and its manager are destroyed before the channel
  // closes and thread_running turns false.
  Result<void> result = [&] {
    HotkeyLoop loop(*app, std::move(deps), shared);
    return loop.run(dictation_text, selection_text, commands);
  }();
  commands.close();  // later changes fail to send
  if (!result) log::error(log::kHotkey, "hotkey thread error: {}", dbg(result.error()));
  // Last step, so a test that reads false knows the loop has ended and its manager has been
  // destroyed.
  shared->thread_running.store(false);
}

}  // namespace

std::optional<rt::Sender<HotkeyCommand>> HotkeyThreadShared::sender() const {
  std::lock_guard lock(mutex_);
  return sender_;
}

bool HotkeyThreadShared::store_sender(rt::Sender<HotkeyCommand> sender) {
  std::lock_guard lock(mutex_);
  // The first sender wins, which is what makes a second install fail.
  if (sender_) return false;
  sender_ = std::move(sender);
  return true;
}

std::string HotkeyThreadShared::capture_window() const {
  std::lock_guard lock(mutex_);
  return capture_window_;
}

void HotkeyThreadShared::set_capture_window(std::string label) {
  std::lock_guard lock(mutex_);
  capture_window_ = std::move(label);
}

std::shared_ptr<HotkeyThreadShared> hotkey_thread_shared(platform::App& app) {
  return app.try_state<HotkeyThreadShared>();
}

Result<void> install_hotkey_thread(platform::App& app, HotkeyDeps deps) {
  std::string dictation_text;
  std::string selection_text;
  {
    auto config = app.state<state::AppState>().config->lock_blocking();
    dictation_text = config->hotkey;
    selection_text = config->selection_hotkey;
  }

  auto [sender, receiver] = rt::channel<HotkeyCommand>();
  // A second manage returns false and keeps the first shared state, which is then the one fetched
  // below.
  app.manage(std::make_shared<HotkeyThreadShared>());  // the first one stays
  std::shared_ptr<HotkeyThreadShared> shared = hotkey_thread_shared(app);
  // On a second install, the new channel is dropped here and no thread starts.
  if (!shared->store_sender(std::move(sender))) return Error("hotkey thread already installed");

  // Set before the thread starts, so a check right after a successful install sees true.
  shared->thread_running.store(true);
  try {
    std::thread(hotkey_thread, &app, std::make_shared<const HotkeyDeps>(std::move(deps)), shared,
                std::move(dictation_text), std::move(selection_text), std::move(receiver))
        .detach();
  } catch (const std::system_error&) {
    shared->thread_running.store(false);
    return Error("failed to spawn hotkey thread");
  }
  return ok();
}

std::function<Result<void>(platform::App&)> install_hotkey_thread_hook(HotkeyDeps deps) {
  // deps is copied into the hook and copied again on each call, since install takes it by value.
  return [deps = std::move(deps)](platform::App& app) { return install_hotkey_thread(app, deps); };
}

}  // namespace sayloom::hotkey
