/*
 * Opens the display that $DISPLAY names, with protocol errors trapped on it for as long as the
 * DisplayPtr owns it.
 */
#include "platform/linux/x11/x_display.hpp"

#include "core/debug.hpp"
#include "platform/linux/x11/x_error_trap.hpp"

#include <X11/Xlib.h>

#include <cstdlib>

namespace sayloom::platform::x11 {

void DisplayCloser::operator()(Display* display) const {
  if (display == nullptr) return;
  // The trap is removed before the connection closes.
  untrap_errors(display);
  XCloseDisplay(display);
}

Result<DisplayPtr> open_display() {
  const char* name = std::getenv("DISPLAY");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return Error::format("cannot open display {}", dbg(name == nullptr ? "" : name));
  }
  trap_errors(display);
  return DisplayPtr(display);
}

}  // namespace sayloom::platform::x11
