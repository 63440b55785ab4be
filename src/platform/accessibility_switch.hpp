// The desktop's accessibility switch: whether programs whose toolkits join
// the accessibility bus only when asked (Firefox, Chromium, Qt, ...) join it
// when they start. GTK programs join regardless. On Linux it is
// org.a11y.Status IsEnabled of the accessibility bus launcher (org.a11y.Bus
// on the session bus), kept in the user's desktop settings
// (org.gnome.desktop.interface toolkit-accessibility), so it outlives the
// program that sets it.
//
// Threads: any thread; each call blocks for one bounded round trip.
#pragma once

#include "core/error.hpp"

namespace sayloom::platform {

class AccessibilitySwitch {
 public:
  virtual ~AccessibilitySwitch() = default;

  // Whether the switch is on. An error's outermost message names the step,
  // its cause the reason (no session bus, no launcher, no answer in time).
  virtual Result<bool> is_enabled() = 0;

  // Turns the switch on or off.
  virtual Result<void> set_enabled(bool on) = 0;
};

}  // namespace sayloom::platform
