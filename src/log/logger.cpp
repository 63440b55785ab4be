#include "log/logger.hpp"

#include "core/local_time.hpp"
#include "log/capture_registry.hpp"
#include "paths/paths.hpp"

#include <fmt/format.h>

#include <unistd.h>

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

void write_to_process_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // no standard error (or it is broken): the copy is lost
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Steps 3-8 of a record: one whole line appended under the log-file lock.
void append_to_log_file(const InstalledLogger& logger, std::string_view line_with_newline) {
  std::lock_guard lock(g_file_lock);
  if (g_poisoned) return;
  try {
    const fs::path path = log_file_path_for(logger);
    // Opened for append and closed again inside; every failure is ignored.
    (void)logger.files->append(path, line_with_newline);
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

std::string compose_log_line(std::string_view local_time, Level level, std::string_view message) {
  return fmt::format("{} [{}] {}", local_time, level_name(level), message);
}

bool format_log_record(Level level, std::string_view message, std::string& out) {
  try {
    std::string line = compose_log_line(local_time_now(kLogTimePattern), level, message);
    line += '\n';
    if (const auto logger = g_logger.load()) append_to_log_file(*logger, line);
    out += line;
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
    std::string out;
    (void)format_log_record(level, message, out);
    // Written after the log-file lock was released (format_log_record).
    const auto logger = g_logger.load();
    if (logger && logger->stderr_sink) {
      logger->stderr_sink(out);
    } else {
      write_to_process_stderr(out);
    }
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
