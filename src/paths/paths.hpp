// Where the program keeps its files.
//
// Threads: any thread; no locks of their own (the Files and Environment
// implementations are thread-safe).
#pragma once

#include "platform/env.hpp"
#include "platform/files.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace sayloom::paths {

inline constexpr std::string_view kAppDirName = "Sayloom";

// The settings directory, home of config.json, history.json and handler.log:
// the user's configuration folder ($XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config, else the account database's home + "/.config")
// joined with "Sayloom"; when no such folder can be found, the relative
// path "./Sayloom". Every call creates the directory and its missing parents;
// a failure to create it is ignored (the next file operation reports its own
// error).
std::filesystem::path config_dir(const platform::Environment& env, platform::Files& files);

// The user's configuration folder without "Sayloom" and without creating
// anything; nullopt when it cannot be determined.
std::optional<std::filesystem::path> user_config_base(const platform::Environment& env);

// The program's state folder, for what must outlive a run and a logout but
// is no setting: the user's state folder ($XDG_STATE_HOME when it is an
// absolute path, else $HOME/.local/state, else the account database's home +
// "/.local/state") joined with "Sayloom"; nullopt when no home can be found.
// Creates nothing.
std::optional<std::filesystem::path> state_dir(const platform::Environment& env);

// The temporary directory: $TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temp_dir(const platform::Environment& env);

}  // namespace sayloom::paths
