// The application's text insertion: the TextInsertion that the composition
// root registered in the application's managed state, for the tasks and
// threads that only hold the application handle (the transcription job, the
// selection capture, the polish command, the selection watcher).
//
// Threads: any thread; registration and look-up take the managed-state
// mutex briefly (the first registration stays).
#pragma once

#include "paste/text_insertion.hpp"
#include "platform/shell.hpp"

#include <memory>

namespace sayloom::paste {

// Keeps a pointer to a TextInsertion that outlives the application.
struct AppTextInsertion {
  TextInsertion* insertion = nullptr;
};

// Returns false when one was registered before (that one stays).
inline bool register_text_insertion(platform::App& app, TextInsertion& insertion) {
  return app.manage(std::make_shared<AppTextInsertion>(AppTextInsertion{&insertion}));
}

// The registered text insertion; null when none was registered.
inline TextInsertion* text_insertion(platform::App& app) {
  auto registered = app.try_state<AppTextInsertion>();
  return registered ? registered->insertion : nullptr;
}

}  // namespace sayloom::paste
