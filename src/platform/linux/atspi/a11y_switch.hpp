// The accessibility switch through the session bus: the IsEnabled property
// of org.a11y.Status on /org/a11y/bus of org.a11y.Bus (the at-spi bus
// launcher, started on demand by the bus), read and written with the
// standard Properties interface. The launcher keeps the value in the user's
// desktop settings (GSettings, dconf). Without DBUS_SESSION_BUS_ADDRESS every
// call fails ("no session bus"): no bus is autolaunched.
//
// Threads: any thread; GDBus's shared session connection is thread-safe.
// Each call blocks for at most `call_timeout`.
#pragma once

#include "platform/accessibility_switch.hpp"

#include <chrono>

namespace sayloom::platform::atspi {

// The outermost messages of this switch's errors.
inline constexpr std::string_view kStepReadSwitch = "read the accessibility switch";
inline constexpr std::string_view kStepSetSwitch = "set the accessibility switch";

class DBusAccessibilitySwitch final : public AccessibilitySwitch {
 public:
  struct Options {
    std::chrono::milliseconds call_timeout{3000};
  };
  DBusAccessibilitySwitch() = default;
  explicit DBusAccessibilitySwitch(Options options) : options_(options) {}

  Result<bool> is_enabled() override;
  Result<void> set_enabled(bool on) override;

 private:
  Options options_;
};

}  // namespace sayloom::platform::atspi
