// Keeps the desktop's accessibility switch on while the selection watcher
// is on. Web browsers (Firefox, Chromium) show their pages' text fields on
// the accessibility bus only when the switch was on when they started, and
// the watcher sees nothing else: with the switch off, which is the default,
// no selection in a web page would ever be offered.
//
//   watcher_on()   the watcher is switched on (at start or later): when the
//                  switch is off, turn it on and log so once; the first call
//                  after each watcher_off() looks again
//   watcher_off()  the watcher is switched off: the switch stays as it is
//   on_quit()      the program quits: turn the switch off again when this
//                  program was the one that turned it on; from then on
//                  watcher_on() does nothing
//
// Logs (target sayloom_lib): INFO kSwitchedOnLine when it turns the switch
// on, INFO kSwitchedOffLine at quit, WARN "accessibility switch: {:?}" once
// when it cannot be read or turned on, and when it cannot be turned off.
//
// Threads: any thread (the watcher's, the main thread at quit); one mutex
// serialises the calls, held across the switch's bounded round trips.
#pragma once

#include "platform/accessibility_switch.hpp"

#include <mutex>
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

class AccessibilitySwitchKeeper {
 public:
  // `control` may be null: then nothing is ever switched.
  explicit AccessibilitySwitchKeeper(platform::AccessibilitySwitch* control) : control_(control) {}

  void watcher_on();
  void watcher_off();
  void on_quit();

 private:
  void warn_once(const Error& error);

  platform::AccessibilitySwitch* control_;
  std::mutex mutex_;
  bool looked_ = false;       // since the watcher was last switched on
  bool turned_on_ = false;    // this program turned the switch on
  bool warned_ = false;
  bool quitting_ = false;
};

// The keeper that register_selection_desktop (desktop.hpp) made for the
// application, or null.
AccessibilitySwitchKeeper* accessibility_switch_keeper(platform::App& app);

// At quit (the composition root, after the event loop has ended).
void on_quit(platform::App& app);

}  // namespace sayloom::selection
