/*
 * Finds, checks, writes and removes the switch note through the injected Files object; present()
 * sweeps leftovers of a killed write only on its first call, so a keeper that asks again and again
 * pays for that once.
 */
#include "selection/accessibility_switch_note.hpp"

#include "paths/paths.hpp"

namespace sayloom::selection {

std::optional<AccessibilitySwitchNote> AccessibilitySwitchNote::in_state_dir(const platform::Environment& env,
                                                                           platform::Files& files) {
  std::optional<std::filesystem::path> dir = paths::state_dir(env);
  // No state folder means no note, and the keeper then turns back only this run's own change.
  if (!dir) return std::nullopt;
  return AccessibilitySwitchNote(files, *dir / kSwitchNoteName);
}

bool AccessibilitySwitchNote::present() {
  if (!swept_) {
    swept_ = true;
    (void)files_->remove_atomic_leftovers(path_);  // garbage either way; the note's own state is what counts
  }
  Result<std::string> text = files_->read_all(path_);
  // A failed read, a missing file or any other content all count as no note.
  return text.ok() && *text == kSwitchNoteText;
}

Result<void> AccessibilitySwitchNote::write() {
  // The state folder may not exist yet, so it is made before the note is written into it.
  if (Result<void> made = files_->create_directories(path_.parent_path()); !made.ok()) {
    return std::move(made).error().context(fmt::format("create {}", path_.parent_path().string()));
  }
  if (Result<void> written = files_->write_atomic(path_, kSwitchNoteText); !written.ok()) {
    return std::move(written).error().context(fmt::format("write {}", path_.string()));
  }
  return ok();
}

Result<void> AccessibilitySwitchNote::remove() {
  Result<void> removed = files_->remove(path_);
  // Not found counts as success, so removing twice, or removing a note never written, returns ok.
  if (removed.ok() || removed.error().is_not_found()) return ok();
  return std::move(removed).error().context(fmt::format("remove {}", path_.string()));
}

}  // namespace sayloom::selection
