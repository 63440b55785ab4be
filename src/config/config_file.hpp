// config.json in the settings directory: loading with its repairs, saving.
//
// load_config never fails:
// - unreadable (missing, no access, not valid UTF-8): the defaults, saved;
//   no repair runs, nothing is logged;
// - unparsable: the defaults in memory only (the file stays as it is);
// - then the repairs, in this order:
//   1. a hotkey of modifier words only -> "Control+Space", WARN
//      "migrating broken modifier-only hotkey {:?} → Control+Space", saved;
//   2. a hotkey that parse_dictation_hotkey refuses -> "Control+Space", WARN
//      "stored hotkey {:?} is unusable ({}); migrating → Control+Space",
//      saved (a usable one records its push-to-talk key in hotkey::hold_key);
//   3. a hotkey or selection hotkey on a key the program sends itself
//      (hotkey/sent_keys.hpp) -> "Control+Space" or "Control+Alt+P", WARN
//      "stored hotkey {:?} is {key}, a key that Sayloom sends itself;
//      migrating → Control+Space" ("stored selection hotkey ..."), saved;
//   4. translate_target_language set to the first favourite when they
//      differ (memory only); an empty favourites list becomes
//      [translate_target_language], saved.
//   Save errors are ignored. Log target: sayloom_lib::config.
//
// save_config replaces config.json atomically (a temporary file in the same
// folder, flushed, renamed over it): on any failure the old file stays whole.
// Errors: "serialize config" or "write config" over the cause.
//
// Threads: plain blocking file calls on the caller's thread. No lock is taken
// here; after start-up callers hold the AppState config lock while saving.
#pragma once

#include <filesystem>

#include "config/config.hpp"
#include "core/error.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"

namespace sayloom::config {

inline constexpr std::string_view kConfigFileName = "config.json";

// config_dir()/config.json (creates the settings directory).
std::filesystem::path config_file_path(const platform::Environment& env, platform::Files& files);

Config load_config(const platform::Environment& env, platform::Files& files);

// Removes the temporary files of config.json and history.json writes that a
// crash cut short (they were never renamed into place). Start-up only, before
// anything writes either file; failures are logged (WARN) and otherwise ignored.
void remove_interrupted_writes(const platform::Environment& env, platform::Files& files);

Result<void> save_config(const Config& config, const platform::Environment& env,
                         platform::Files& files);

}  // namespace sayloom::config
