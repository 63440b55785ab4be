#include "log/logger.hpp"

#include "core/fd_write.hpp"
#include "core/local_time.hpp"
#include "log/capture_registry.hpp"
#include "paths/paths.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

namespace sayloom::log {

namespace fs = std::filesystem;

namespace {

struct InstalledLogger {
  platform::Environment* env;
  platform::Files* files;
  StderrSink stderr_sink;  // empty: the process's standard error
};

// The process-wide logger; null before init_logging.
std::atomic<std::shared_ptr<const InstalledLogger>> g_logger;

// The log-file lock: serialises appends to handler.log. `g_poisoned` (guarded
// by it) is set when an append threw while the lock was held.
std::mutex g_file_lock;
bool g_poisoned = false;

// The log-file path, computed once. Taken inside g_file_lock, never around it.
std::mutex g_path_mutex;
std::optional<fs::path> g_path;

fs::path log_file_path_for(const InstalledLogger& logger) {
  std::lock_guard lock(g_path_mutex);
  if (!g_path) g_path = paths::config_dir(*logger.env, *logger.files) / "handler.log";
  return *g_path;
}

// A line in its three pieces, "<time> [<LEVEL>] ", the message and the line
// feed: written as they are, never joined into one more copy of the message.
using LinePieces = std::array<std::string_view, 3>;

void write_to_process_stderr(LinePieces pieces) {
  // No standard error (or a broken one): the copy is lost.
  (void)write_all_pieces(STDERR_FILENO, pieces);
}

// Steps 3-8 of a record: one whole line appended under the log-file lock.
void append_to_log_file(const InstalledLogger& logger, LinePieces pieces) {
  std::lock_guard lock(g_file_lock);
  if (g_poisoned) return;
  try {
    const fs::path path = log_file_path_for(logger);
    // Opened for append and closed again inside; every failure is ignored.
    (void)logger.files->append_pieces(path, pieces);
  } catch (...) {
    g_poisoned = true;
  }
}

}  // namespace

void init_logging(platform::Environment& env, platform::Files& files, StderrSink stderr_sink) {
  g_logger.store(std::make_shared<const InstalledLogger>(
      InstalledLogger{&env, &files, std::move(stderr_sink)}));
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::string log_line_head(std::string_view local_time, Level level) {
  return fmt::format("{} [{}] ", local_time, level_name(level));
}

std::string compose_log_line(std::string_view local_time, Level level, std::string_view message) {
  return log_line_head(local_time, level).append(message);
}

bool format_log_record(Level level, std::string_view message) {
  try {
    const std::string head = log_line_head(local_time_now(kLogTimePattern), level);
    const LinePieces pieces{head, message, "\n"};
    const auto logger = g_logger.load();
    if (logger) append_to_log_file(*logger, pieces);
    // Written after the log-file lock was released.
    if (logger && logger->stderr_sink) {
      std::string line;
      line.reserve(head.size() + message.size() + 1);
      line.append(head).append(message).append("\n");
      logger->stderr_sink(line);
    } else {
      write_to_process_stderr(pieces);
    }
    return true;
  } catch (...) {
    return false;  // out of memory: the record is dropped
  }
}

fs::path log_file_path() {
  const auto logger = g_logger.load();
  if (!logger) {
    std::lock_guard lock(g_path_mutex);
    return g_path.value_or(fs::path());
  }
  return log_file_path_for(*logger);
}

void dispatch_record(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  try {
    feed_captures(level, target, message);
    (void)format_log_record(level, message);
  } catch (...) {
    // Logging never fails towards the caller.
  }
}

void reset_logging_for_test() {
  g_logger.store(nullptr);
  {
    std::lock_guard lock(g_file_lock);
    g_poisoned = false;
  }
  std::lock_guard lock(g_path_mutex);
  g_path.reset();
}

}  // namespace sayloom::log
