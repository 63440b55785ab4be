// The hotkey thread: the dictation and the selection hotkey, system-wide.
//
// install_hotkey_thread starts one detached thread for the rest of the
// process. It creates the system-hotkey manager (on failure it logs ERROR
// "hotkey thread error: {:?}" with "create manager: {}" and ends, so every
// later hotkey change fails with "send to hotkey thread: sending on a closed
// channel"), registers the two hotkeys of the settings (WARN "initial hotkey
// {:?}: {}" / "initial selection hotkey {:?}: {}" when one fails) and then
// loops every 20 ms: pump the manager, apply the hotkey changes sent by the
// commands, handle at most one hotkey event.
//
// While a page captures a new hotkey the loop lets go of both hotkeys
// (capture_pause.hpp): pressed events are then dropped.
//
// A pressed event of the selection binding's id is a selection press, every
// other pressed event a dictation press; releases are ignored. A press
// within 400 ms of the last accepted press of the same hotkey is ignored.
// An accepted dictation press logs INFO "hotkey pressed", counts in the
// press counter, spawns the toggle_recording task and, when the key has a
// push-to-talk key (hotkey::hold_key), starts a hold watcher thread: every
// 25 ms it ends when a newer dictation press was accepted; a key still down
// 250 ms after the watcher started is a hold (INFO "hotkey held >250ms →
// push-to-talk mode"), and its release then logs INFO "hold released →
// stopping recording" and spawns stop_on_hold_release; a key released
// before that was a tap and ends the watcher quietly. An accepted selection
// press logs INFO "selection hotkey pressed" and spawns capture_selection.
// Task factories left empty do nothing.
//
// Log target sayloom_lib::hotkey. Time comes from the application runtime's
// clock, so tests drive the loop, the debounce and the watcher on virtual
// time.
//
// Threads: install_hotkey_thread on a plain thread (set-up, main thread); it
// blocks on the AppState config lock only to copy the two texts. The hotkey
// thread takes no lock; the manager, both bindings and the press times are
// its own. Hold watchers read the press counter (atomic) and the key state.
// Tasks are spawned on the application's runtime and never awaited.
#pragma once

#include "core/error.hpp"
#include "platform/hotkey_manager.hpp"
#include "platform/key_state.hpp"
#include "platform/shell.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sayloom::hotkey {

// The work hotkeys start, each a task factory called with the application
// handle on the hotkey thread (or a watcher); empty: nothing happens.
struct HotkeyTasks {
  std::function<rt::Task<void>(platform::App*)> toggle_recording;      // dictation press
  std::function<rt::Task<void>(platform::App*)> stop_on_hold_release;  // hold released
  std::function<rt::Task<void>(platform::App*)> capture_selection;     // selection press
};

// What the hotkey thread needs from outside; the key state must live for
// the rest of the process (none: dictation presses toggle only).
struct HotkeyDeps {
  platform::HotkeyManagerFactory make_manager;  // called on the hotkey thread
  platform::KeyState* key_state = nullptr;      // polled by the hold watchers
  HotkeyTasks tasks;
};

// A message to the hotkey thread: a hotkey change, or the start (renewal) or
// end of a pause for a page's hotkey capture. The thread answers on `reply`
// with the outcome (none: the hotkey is active; always none for a pause).
struct HotkeyCommand {
  enum class Kind { SetHotkey, SetSelectionHotkey, PauseForCapture, EndCapturePause };
  Kind kind = Kind::SetHotkey;
  std::string text;
  std::optional<rt::OneshotSender<std::optional<Error>>> reply;
};

// What the hotkey thread shares with the commands and the hold watchers,
// registered in the application's managed state by install_hotkey_thread.
// Threads: any thread; the mutex guards the sender slot and the capture
// window label only.
class HotkeyThreadShared {
 public:
  // The command sender, once installed.
  std::optional<rt::Sender<HotkeyCommand>> sender() const;
  // Stores the sender unless one is stored already; false then.
  bool store_sender(rt::Sender<HotkeyCommand> sender);

  // Accepted dictation presses; a hold watcher ends when it changes.
  std::atomic<std::uint64_t> press_counter{0};

  // For tests (the program never stops the thread): ask the loop to end at
  // its next pass, and tell whether it and any hold watcher still run.
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> thread_running{false};
  std::atomic<int> live_watchers{0};

  // The label of the window whose hotkey capture paused the hotkeys (empty:
  // none), so that its destruction ends the pause.
  std::string capture_window() const;
  void set_capture_window(std::string label);

 private:
  mutable std::mutex mutex_;
  std::optional<rt::Sender<HotkeyCommand>> sender_;
  std::string capture_window_;
};

// Starts the hotkey thread (see above). Errors: "hotkey thread already
// installed" (no second thread), "failed to spawn hotkey thread".
Result<void> install_hotkey_thread(platform::App& app, HotkeyDeps deps);

// The set-up hook that installs the hotkey thread with `deps`.
std::function<Result<void>(platform::App&)> install_hotkey_thread_hook(HotkeyDeps deps);

// The shared values of the application's hotkey thread; null before install.
std::shared_ptr<HotkeyThreadShared> hotkey_thread_shared(platform::App& app);

}  // namespace sayloom::hotkey
