// Routes the records of GLib, GTK and WebKitGTK into the program's logger, so the
// toolkit's own warnings land in handler.log under the same filter and line format.
//
// Threads: install once from the main thread before GTK starts (later calls do
// nothing). The writer then runs on whichever thread the toolkit logs from and
// takes the logger's lock.
#pragma once

namespace sayloom::platform::gtk {

void install_glib_log_bridge();

}  // namespace sayloom::platform::gtk
