// The diagnostics report that the settings page copies for a support
// message: version, platform, the diagnostics setting, the log file's path
// and the last 200 lines of the log.
//
//   Sayloom diagnostics
//   ─────────────────────────
//   version:        0.2.29
//   os:             Linux · linux
//   architecture:   x86_64
//   send_diagnostics:  true
//   log_path:       /home/u/.config/Sayloom/handler.log
//
//   --- sayloom.log (last 200 lines) ---
//   <tail, no final line feed>
//
// The tail is read from the end of the log only (the log is never rotated,
// so reading it whole would cost more with every run): growing chunks from
// the end until 200 whole lines are in, or the file start. Only the text that
// is reported must be valid UTF-8; a damaged byte further up does not matter.
//
// Threads: log_tail and build are plain blocking functions (any thread; the
// command runs log_tail on the blocking pool); cmd_get_diagnostics is a task
// body that takes the config lock once, alone, to read one flag.
#pragma once

#include "lib/commands.hpp"
#include "platform/files.hpp"
#include "runtime/task.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sayloom::lib {

inline constexpr std::size_t kDiagnosticsTailLines = 200;
// First chunk read from the end of the log; doubled until enough lines.
inline constexpr std::uint64_t kDiagnosticsFirstChunk = 64 * 1024;

// The last 200 lines of the log joined with "\n" ("\r\n" ends count as
// "\n"; no empty last line for a final "\n"), or "(log not readable: {})"
// with the read error, or with "stream did not contain valid UTF-8" when the
// reported lines are not valid UTF-8.
std::string log_tail(platform::Files& files, const std::filesystem::path& log_path,
                     std::uint64_t first_chunk = kDiagnosticsFirstChunk);

// The whole report around a tail.
std::string diagnostics_report(bool send_diagnostics, const std::filesystem::path& log_path,
                               std::string_view tail);

// cmd_get_diagnostics: the report as one JSON string; never fails.
rt::Task<Result<Reply>> cmd_get_diagnostics(CommandContext ctx);

}  // namespace sayloom::lib
