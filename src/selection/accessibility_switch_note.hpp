// The note that this program turned the desktop's accessibility switch on
// and has not turned it off since: a small file in the program's state
// folder (paths::state_dir), so that it outlives a run killed before its
// quit, and a logout. The next run that quits turns the switch off when the
// note is there and the switch is still on.
//
// The file holds kSwitchNoteText and nothing else; any other file at that
// path is not this program's note and counts as none. It is written
// atomically (Files::write_atomic), so a run cut short while writing leaves
// the old state, never half a note.
//
// Threads: any thread; the caller serialises the calls on one note (the
// keeper's mutex). Each call is one or two blocking file operations.
#pragma once

#include "core/error.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace sayloom::selection {

inline constexpr std::string_view kSwitchNoteName = "accessibility-switch-turned-on";
inline constexpr std::string_view kSwitchNoteText =
    "Sayloom turned the desktop's accessibility switch (org.a11y.Status IsEnabled) on for its selection watcher "
    "and turns it off again when it quits.\n";

class AccessibilitySwitchNote {
 public:
  AccessibilitySwitchNote(platform::Files& files, std::filesystem::path path)
      : files_(&files), path_(std::move(path)) {}

  // The note of the user's state folder; nullopt when there is no home to
  // keep it in.
  static std::optional<AccessibilitySwitchNote> in_state_dir(const platform::Environment& env,
                                                            platform::Files& files);

  // Whether the note is there, with this program's text. Removes, the first
  // time, the temporary files of a write that a killed run left behind.
  bool present();
  // Writes the note (and its folder).
  Result<void> write();
  // Removes the note; a missing one is success.
  Result<void> remove();

  const std::filesystem::path& path() const { return path_; }

 private:
  platform::Files* files_;
  std::filesystem::path path_;
  bool swept_ = false;
};

}  // namespace sayloom::selection
