// The logging facade: every diagnostic line of the program goes through here.
//
// Call sites choose a level, a target (module) and a message:
//   log::info(log::kLib, "selection watcher started");
//   log::warn(log::kConfig, "stored hotkey {} is unusable", dbg(text));
// What happens to the line (format, file, standard error) is decided by the
// installed logger (see logger.hpp). Debug and trace records never pass the
// filter and are not even formatted.
//
// Threads: any thread may log. The installed logger serialises whole lines
// under one process-wide lock.
#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>

namespace sayloom::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Module targets.
inline constexpr std::string_view kLib = "sayloom_lib";
inline constexpr std::string_view kConfig = "sayloom_lib::config";
inline constexpr std::string_view kApi = "sayloom_lib::api";
inline constexpr std::string_view kAuth = "sayloom_lib::auth";
inline constexpr std::string_view kAudio = "sayloom_lib::audio";
inline constexpr std::string_view kHotkey = "sayloom_lib::hotkey";
inline constexpr std::string_view kPaste = "sayloom_lib::paste";
inline constexpr std::string_view kTray = "sayloom_lib::tray";

// True when a record of this level passes the filter (Info and above).
constexpr bool enabled(Level level) { return level <= Level::Info; }

// Hands one already formatted record to the installed logger (or, before
// init_logging, to standard error alone).
void write(Level level, std::string_view target, std::string_view message);

// The message is formatted into a text of exactly its size: a huge value
// (a 100 MB error page in an error) is copied once, not through the
// doubling copies of a growing buffer.
template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level)) return;
  const auto values = fmt::make_format_args(args...);
  std::string message;
  message.reserve(fmt::vformat_to_n(static_cast<char*>(nullptr), 0, fmt::string_view(f), values).size);
  fmt::vformat_to(std::back_inserter(message), fmt::string_view(f), values);
  write(level, target, message);
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::Debug, target, f, std::forward<Args>(args)...);
}

}  // namespace sayloom::log
