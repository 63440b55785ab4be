// Keeps the desktop's accessibility switch on while the selection watcher
// is on. Web browsers (Firefox, Chromium) show their pages' text fields on
// the accessibility bus only when the switch was on when they started, and
// the watcher sees nothing else: with the switch off, which is the default,
// no selection in a web page would ever be offered.
//
//   watcher_on()   the watcher is switched on (at start or later): when the
//                  switch is off, write the note (accessibility_switch_note.hpp),
//                  turn the switch on and log so once; when it is on and the
//                  note is there, an earlier run turned it on and ended
//                  without quitting: it counts as this run's own (logged
//                  once). The first call after each watcher_off() looks again
//   watcher_off()  the watcher is switched off: the switch stays as it is
//   on_quit()      the program quits, or loses its display: turn the switch
//                  off again when this program was the one that turned it
//                  on, in this run or (the note) in an earlier one, and
//                  remove the note; a note whose switch is off already is
//                  removed too. From then on watcher_on() does nothing
//
// A switch found off with the note there was turned off by the user since:
// the note goes, and the switch is this run's own once turned on. A switch
// found on without the note is the user's and is never turned off.
//
// Logs (target sayloom_lib): INFO kSwitchedOnLine when it turns the switch
// on, INFO kLeftOnLine when it takes over an earlier run's switch, INFO
// kSwitchedOffLine at quit, WARN "accessibility switch: {:?}" once when it
// cannot be read or turned on, and when it cannot be turned off or the note
// cannot be written or removed.
//
// Threads: any thread (the watcher's, the main thread at quit, the thread
// that noticed the display's loss); one mutex serialises the calls, held
// across the switch's bounded round trips and the note's file operations.
#pragma once

#include "platform/accessibility_switch.hpp"
#include "selection/accessibility_switch_note.hpp"

#include <mutex>
#include <optional>
#include <string_view>

namespace sayloom::platform {
class App;
}

namespace sayloom::selection {

inline constexpr std::string_view kSwitchedOnLine =
    "accessibility switch was off: turned it on (org.a11y.Status IsEnabled) so that web browsers started from now "
    "on show their text fields to the selection watcher; it goes off again when Sayloom quits";
inline constexpr std::string_view kSwitchedOffLine =
    "accessibility switch turned off again, as it was before Sayloom turned it on";
inline constexpr std::string_view kLeftOnLine =
    "accessibility switch was left on by an earlier run of Sayloom that ended without quitting; it goes off again "
    "when Sayloom quits";

class AccessibilitySwitchKeeper {
 public:
  // `control` may be null: then nothing is ever switched. Without a note
  // (no home folder), only this run's own change is turned back.
  AccessibilitySwitchKeeper(platform::AccessibilitySwitch* control, std::optional<AccessibilitySwitchNote> note)
      : control_(control), note_(std::move(note)) {}

  void watcher_on();
  void watcher_off();
  void on_quit();

 private:
  void warn_once(const Error& error);
  bool note_present();
  void forget_note();

  platform::AccessibilitySwitch* control_;
  std::optional<AccessibilitySwitchNote> note_;
  std::mutex mutex_;
  bool looked_ = false;       // since the watcher was last switched on
  bool turned_on_ = false;    // this program turned the switch on (this run or the noted one)
  bool warned_ = false;
  bool quitting_ = false;
};

// The keeper that register_selection_desktop (desktop.hpp) made for the
// application, or null.
AccessibilitySwitchKeeper* accessibility_switch_keeper(platform::App& app);

// At quit (lib/quit_clean_up.hpp).
void on_quit(platform::App& app);

}  // namespace sayloom::selection
