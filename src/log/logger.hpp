// The process-wide logger behind the facade in log.hpp.
//
// init_logging installs it once, first thing in the process. From then on
// every record that passes the filter (Info and above, for every target) is
// formatted by format_log_record into the line
//   "<local time %Y-%m-%d %H:%M:%S%.3f> [<LEVEL>] <message>"
// which is appended to handler.log in the settings directory and then
// written to standard error. Before init_logging, records go to standard
// error only. Logging never fails towards the caller: every failure (no
// settings directory, open or write failure) is swallowed and the line still
// reaches standard error.
//
// Threads: any thread may log. One process-wide lock (the log-file lock)
// serialises the file appends so lines never interleave; it is held only
// around the append, and the standard-error copy is written after it is
// released. If an append ever throws while the lock is held, the lock counts
// as poisoned and from then on lines go to standard error only.
#pragma once

#include "log/log.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sayloom::log {

// Where the standard-error copy of each line goes. The default writes to the
// process's standard error; tests may pass their own.
using StderrSink = std::function<void(std::string_view line_with_newline)>;

// Installs the process-wide logger. `env` and `files` must outlive every log
// call (the composition root owns them for the life of the process). Called
// once per process; a second call replaces the sinks but keeps an already
// computed log file path.
void init_logging(platform::Environment& env, platform::Files& files, StderrSink stderr_sink = {});

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// The line without its line feed: "{} [{}] {}" with time, level name, message.
std::string compose_log_line(std::string_view local_time, Level level, std::string_view message);
// Its start, "{} [{}] " with time and level name, which the message follows.
std::string log_line_head(std::string_view local_time, Level level);

// The installed formatter for one record: the line with the current local
// time, appended plus a line feed to the log file under the log-file lock,
// and then written plus a line feed to standard error (or the test's sink).
// The message is written as it is, in one go with the time and level in
// front: a message of any size is never copied into a line (a custom
// standard-error sink gets the joined line). Returns false when the record
// was dropped (out of memory); the logger ignores the result.
bool format_log_record(Level level, std::string_view message);

// Path of handler.log: computed on first use as config_dir joined with
// "handler.log" (which creates the settings directory when missing) and
// unchanged afterwards. Empty before init_logging.
std::filesystem::path log_file_path();

// Hands one record to the installed logger (called by log::write).
void dispatch_record(Level level, std::string_view target, std::string_view message);

// Test support: forgets the installed logger, the computed path and a
// poisoned lock, so a test can install a logger with its own fakes.
void reset_logging_for_test();

}  // namespace sayloom::log
