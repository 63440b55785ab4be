// The application's text insertion: the TextInsertion that the composition
// root built on the desktop's clipboard, keyboard, foreground and
// accessibility facilities, registered in the application's managed state
// (fakes in tests). Without a registration app_text_insertion() is null and
// callers fail their paste with kNoTextInsertion.
//
// Threads: any thread; registration takes the managed-state mutex (the first
// registration stays).
#pragma once

#include <memory>
#include <string_view>

#include "paste/text_insertion.hpp"

namespace sayloom::platform {
class App;
}

namespace sayloom::paste {

inline constexpr std::string_view kNoTextInsertion = "no text insertion is available";

// For an object that outlives the application (owned by the composition
// root for the life of the process). False when one was registered before.
bool register_text_insertion(platform::App& app, TextInsertion& insertion);
// For an object the application keeps alive.
bool register_text_insertion(platform::App& app, std::shared_ptr<TextInsertion> insertion);

// The registered object, or null.
std::shared_ptr<TextInsertion> app_text_insertion(platform::App& app);

}  // namespace sayloom::paste
