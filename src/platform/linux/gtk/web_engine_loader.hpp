// Loading the web engine module (dlopen) from the program's own folder.
//
// The module is looked for only beside the executable (the folder of
// /proc/self/exe); nothing in the environment chooses another file. Once
// loaded it stays for the life of the process.
//
// Threads: load_web_engine may run on any thread (the loader serialises
// dlopen itself); web_engine_beside_executable is for the GTK main thread
// and caches its outcome without a lock.
#pragma once

#include "core/error.hpp"
#include "platform/linux/gtk/web_engine.hpp"

#include <filesystem>

namespace sayloom::platform::gtk {

// The module's file name, in the build folder beside `sayloom`.
inline constexpr const char* kWebEngineModuleFile = "sayloom-web-engine.so";

// Loads `folder`/kWebEngineModuleFile and returns its engine. Errors read
// "load web engine: <the loader's text>".
Result<WebEngine*> load_web_engine(const std::filesystem::path& folder);

// The engine from the folder of the running executable: loaded on the first
// call; later calls return the same engine, or the same error.
Result<WebEngine*> web_engine_beside_executable();

}  // namespace sayloom::platform::gtk
