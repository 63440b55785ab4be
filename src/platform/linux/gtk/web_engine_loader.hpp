// Loading the web engine module (dlopen) from its image inside the program.
//
// The module's bytes are built into the `sayloom` executable, so the program
// and its web engine are always of one build: an update replaces the single
// executable file and never leaves an older module beside a newer program.
// The image is handed to the dynamic loader through an anonymous in-memory
// file (memfd); nothing is written to disk and nothing in the environment
// chooses another file. Once loaded the module stays for the life of the
// process.
//
// Threads: load_web_engine_image may run on any thread (the loader serialises
// dlopen itself); built_in_web_engine is for the GTK main thread and caches
// its outcome without a lock.
#pragma once

#include "core/error.hpp"
#include "platform/linux/gtk/web_engine.hpp"

#include <span>

namespace sayloom::platform::gtk {

// Loads the module whose file content is `image` and returns its engine.
// Errors read "load web engine: <reason>" (the loader's text for a damaged
// image).
Result<WebEngine*> load_web_engine_image(std::span<const unsigned char> image);

// The engine from `image`: loaded on the first call; later calls return the
// same engine, or the same error.
Result<WebEngine*> built_in_web_engine(std::span<const unsigned char> image);

}  // namespace sayloom::platform::gtk
