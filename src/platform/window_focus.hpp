// The foreground (active) top-level window, asked for and given back by an
// opaque id: on X11 the window's XID (0 means none).
//
// Threads: any thread; an implementation serialises its own work. Each call
// blocks for a few bounded round trips to the display server;
// activate_window also waits, bounded, until the window is active.
#pragma once

#include <cstdint>

namespace sayloom::platform {

using WindowId = std::uint64_t;
inline constexpr WindowId kNoWindow = 0;

class WindowFocus {
 public:
  virtual ~WindowFocus() = default;

  // The window in front: the one the window manager names active, else the
  // window holding the keyboard focus; kNoWindow when there is none or the
  // query fails.
  virtual WindowId foreground_window() = 0;

  // True while `window` still exists.
  virtual bool is_window(WindowId window) = 0;

  // Brings `window` to the front and gives it the keyboard focus, then waits
  // (bounded) until it is the foreground window. True when it is.
  virtual bool activate_window(WindowId window) = 0;
};

}  // namespace sayloom::platform
