// Letting go of the program's own hotkeys while a page captures a new one.
//
// The hotkeys are grabbed system-wide, so a page that captures key presses
// never sees a combination the program holds: pressing the current hotkey
// again would start a recording or a selection capture (whose Ctrl+C then
// lands in the page and is taken for the new hotkey). While a capture button
// is armed the page asks for a pause: both bindings are unregistered, and
// they are registered again when the pause ends, which it does
//   - when the page says the capture is over,
//   - when a hotkey change arrives (a committed capture ends it),
//   - when the window that asked is destroyed,
//   - and by itself kLease after the last request: an armed page renews the
//     pause every second, so a page that hangs, crashes or is reloaded while
//     armed leaves the user without hotkeys for a few seconds at most.
// A binding that cannot be registered again (another program took the
// combination meanwhile) is logged and left inactive, as a refused change is.
//
// Log lines (target sayloom_lib::hotkey): INFO "hotkeys released while a
// hotkey is entered", INFO "hotkeys taken back ({reason})", ERROR "hotkey
// id={} could not be taken back ({}) — it stays inactive".
//
// Threads: the hotkey thread only (the manager's thread). No locks.
#pragma once

#include "hotkey/hotkey_text.hpp"
#include "platform/hotkey_manager.hpp"
#include "runtime/clock.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace sayloom::hotkey {

class CapturePause {
 public:
  // How long one request keeps the hotkeys released.
  static constexpr std::chrono::seconds kLease{3};

  // The hotkey thread's two bindings (none: not registered).
  struct Bindings {
    std::optional<ParsedHotkey>& dictation;
    std::optional<ParsedHotkey>& selection;
  };

  bool active() const { return until_.has_value(); }

  // Starts the pause (unregistering both bindings) or renews it, until
  // `now` + kLease.
  void hold(platform::HotkeyManager& manager, Bindings bindings, rt::TimePoint now);
  // Ends the pause, registering both bindings again; nothing when none runs.
  void end(platform::HotkeyManager& manager, Bindings bindings, std::string_view reason);
  // Ends the pause when its lease has run out.
  void end_if_expired(platform::HotkeyManager& manager, Bindings bindings, rt::TimePoint now);

 private:
  std::optional<rt::TimePoint> until_;
};

}  // namespace sayloom::hotkey
