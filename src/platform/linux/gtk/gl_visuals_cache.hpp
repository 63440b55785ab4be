// Keeps the GL driver out of a program that has no window open.
//
// When GDK 3 opens an X display it picks its GL-capable visuals, and to do
// so it loads the desktop's GL driver (Mesa's software renderer alone,
// libLLVM, is over 25 MB), unless an earlier GTK program on the same X
// server left its choice on the root window (the GDK_VISUALS property), as
// any desktop's own programs normally have. On an X server where no GTK
// program ran yet the tray program would be the one to pay, for the whole
// session, although it needs GL only once a page is shown (the web views
// draw composited). So before GTK starts, a short-lived copy of the program
// makes that choice and leaves it on the root window; the program's own GDK
// then reads it, and GL is loaded only when a web view first asks for it.
//
// Threads: is_gl_visuals_probe() and run_gl_visuals_probe() at the very
// start of main(); cache_gl_visuals() on the main thread just before GTK
// opens the display (other threads may run: the probe is started with
// posix_spawn). No locks.
#pragma once

namespace sayloom::platform::gtk {

// True when this process was started as the visuals probe: it then only
// opens the display, which leaves GDK's choice on the root window, and ends.
bool is_gl_visuals_probe();
// Runs the probe (opens GDK's display) and returns the process's exit code.
int run_gl_visuals_probe();

// When the X display (DISPLAY) has no cached GDK visuals yet, starts this
// executable as the probe and waits for it (a few seconds at most). Does
// nothing without an X display or when the visuals are cached.
void cache_gl_visuals();

}  // namespace sayloom::platform::gtk
