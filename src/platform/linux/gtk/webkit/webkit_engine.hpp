// The web engine on WebKitGTK 4.1 (see platform/linux/gtk/web_engine.hpp).
//
// Built twice from the same objects: as the module `sayloom-web-engine.so`
// that the program loads with its first window (the exported factory
// sayloom_web_engine_v1), and as a static library that the shell's tests link.
//
// Threads: GTK main thread only, like the interface. No locks.
#pragma once

#include "platform/linux/gtk/web_engine.hpp"

namespace sayloom::platform::gtk::webkit {

// The process's engine (WebKit's default web context), made on first use.
WebEngine& webkit_engine();

}  // namespace sayloom::platform::gtk::webkit
