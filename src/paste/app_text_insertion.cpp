#include "paste/app_text_insertion.hpp"

#include "platform/shell.hpp"

namespace sayloom::paste {

bool register_text_insertion(platform::App& app, std::shared_ptr<TextInsertion> insertion) {
  return app.manage(std::move(insertion));
}

bool register_text_insertion(platform::App& app, TextInsertion& insertion) {
  // Not owned: the composition root keeps it for the life of the process.
  return register_text_insertion(app, std::shared_ptr<TextInsertion>(&insertion, [](TextInsertion*) {}));
}

std::shared_ptr<TextInsertion> app_text_insertion(platform::App& app) { return app.try_state<TextInsertion>(); }

}  // namespace sayloom::paste
