// X protocol errors of the program's own display connections, kept as values.
//
// Xlib hands every protocol error to one process-wide handler, whose default
// ends the process, and GTK installs its own. Instead of touching that global
// handler, each of our connections gets per-display error converters
// (XESetWireToError) that record the error and tell Xlib to drop it, so an
// error on our connection never reaches the global handler and a caller can
// ask "did my requests fail?" after an XSync.
//
// Threads: any thread; the registry has its own mutex, taken briefly inside
// Xlib's error path (never while calling into Xlib).
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace sayloom::platform::x11 {

struct XErrorInfo {
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
  unsigned long resource_id = 0;
};

// Starts trapping errors of `display` (call right after XOpenDisplay).
void trap_errors(Display* display);
// Stops trapping (call right before XCloseDisplay).
void untrap_errors(Display* display);

// The first error recorded for `display` since the last call, and forgets it.
std::optional<XErrorInfo> take_error(Display* display);

// XSync, then the first error recorded since the last take_error.
std::optional<XErrorInfo> sync_and_take_error(Display* display);

// "BadWindow (invalid Window parameter) in request 20".
std::string describe(Display* display, const XErrorInfo& error);

}  // namespace sayloom::platform::x11
