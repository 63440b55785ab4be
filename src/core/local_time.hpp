// Local wall-clock time as text.
//
// Patterns are strftime patterns plus one extension: "%.3f" prints a point
// and the milliseconds in three digits (".678"). The log line uses
// kLogTimePattern; recording file names use "%Y%m%d-%H%M%S".
//
// Threads: any thread (uses localtime_r), no locks.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sayloom {

inline constexpr std::string_view kLogTimePattern = "%Y-%m-%d %H:%M:%S%.3f";

// `when` in the machine's local time zone, formatted with `pattern`.
std::string format_local_time(std::chrono::system_clock::time_point when, std::string_view pattern);

// The current local time formatted with `pattern` (default: the log pattern).
std::string local_time_now(std::string_view pattern = kLogTimePattern);

}  // namespace sayloom
