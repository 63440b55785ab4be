// An owned Xlib display connection whose protocol errors are trapped
// (see x_error_trap.hpp).
//
// Threads: the handle may move between threads; the connection itself is
// used by one thread at a time (its owner decides which, see each user).
#pragma once

#include "core/error.hpp"

#include <memory>

// Xlib's Display, declared without Xlib's header so that the headers which
// carry a DisplayPtr do not bring Xlib's macros (None, Bool, ...) along.
struct _XDisplay;

namespace sayloom::platform::x11 {

struct DisplayCloser {
  void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

// Opens the display named by $DISPLAY. Failure: "cannot open display \"...\"".
Result<DisplayPtr> open_display();

}  // namespace sayloom::platform::x11
