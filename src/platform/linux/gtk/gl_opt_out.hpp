// Keeps GDK from setting up OpenGL, which no window of the program uses.
//
// On X11, GDK probes GLX while it opens the display (to pick visuals), which
// maps the desktop's GL driver into the process: Mesa's software renderer
// alone (libLLVM) is over 25 MB that an idle tray program never needs. The
// pages draw in the web engine's own process, and the program's windows are
// plain GTK windows that paint with cairo. GDK reads its GL switch from the
// environment when it starts, so the switch is set before anything else runs.
//
// Threads: opt_out_of_gl() on the main thread at the very start of main(),
// before any other thread exists (it calls setenv). The others from any
// thread afterwards; no locks.
#pragma once

#include <gio/gio.h>

namespace sayloom::platform::gtk {

// Sets GDK_GL=disable unless the user's environment already says something
// about GDK's GL use.
void opt_out_of_gl();

// Programs the program starts for the user (a browser, ...) get the
// environment the program itself was started with: without the switch that
// opt_out_of_gl() added.
void restore_gl_setting(GAppLaunchContext* context);
// The same for an environment list (g_get_environ()); returns the new list.
char** restore_gl_setting(char** environ_list);

}  // namespace sayloom::platform::gtk
