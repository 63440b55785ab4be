// Small X11 window queries shared by the window facilities: list
// properties, the active window, the input focus and a window's parent.
//
// Threads: the caller's thread, on a connection it owns at the time (see
// x_display.hpp). Protocol errors are left in the connection's error trap for
// the caller to take (sync_and_take_error). No locks.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace sayloom::platform::x11 {

// Items of a 32-bit list property of `window` (at most 4096); empty when
// missing or of another type or format.
std::vector<unsigned long> long_list_property(Display* dpy, Window window, Atom name, Atom type);

// The window that the window manager names active (_NET_ACTIVE_WINDOW on the
// root window); None without one.
Window net_active_window(Display* dpy);

// The window holding the input focus; None for none and for PointerRoot.
Window input_focus_window(Display* dpy);

// The foreground window: the active window of the window manager, else (no
// manager, or it names none) the input focus; None without either.
Window active_window(Display* dpy);

// The parent of `window`; none when the server cannot tell (a window that
// went away).
std::optional<Window> parent_window(Display* dpy, Window window);

}  // namespace sayloom::platform::x11
