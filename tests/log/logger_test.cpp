/*
 * Checks the logger that init_logging installs. Each record at Info and above becomes one
 * "timestamp [LEVEL] message" line, appended under a lock to a log file in the config-home folder
 * and then passed to a standard-error sink. Fake files fail or hook single operations to show that
 * a failed append drops only that file line, and that an exception inside the lock sends every
 * later line to standard error only. The sink runs after the lock is released. RealLogFileTest
 * repeats the concurrency, re-creation and append-only checks on the real file system in a
 * temporary folder.
 */
#include "log/logger.hpp"

#include "log/capture.hpp"
#include "log/log.hpp"
#include "platform/fake/posix/fake_env.hpp"
#include "platform/fake/posix/fake_files.hpp"
#include "platform/linux/posix/posix_files.hpp"
#include "platform/linux/posix/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sayloom::log {
namespace {

namespace fs = std::filesystem;
using platform::fake::FakeEnvironment;
using platform::fake::FakeFiles;
using platform::fake::FileOp;

// getline drops the final newline without producing an empty last element, so "a\nb\n" gives two
// lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Collects the standard-error copies.
class StderrRecorder {
 public:
  // The sink captures this, so the recorder must outlive the installed logger; TearDown resets
  // logging before the fixture's members are destroyed.
  StderrSink sink() {
    return [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      text_ += text;
    };
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Group 1 is the timestamp with milliseconds, group 2 the level and group 3 the message; there is
// no field for the target.
const std::regex kLine(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) \[(ERROR|WARN|INFO)\] (.*))");
// Built from the config-home variable that the fixture's environment sets to /cfg.
const fs::path kLogPath = "/cfg/Sayloom/handler.log";

class LoggerTest : public ::testing::Test {
 protected:
  // Logging state is global, so it is reset both before and after each test.
  void SetUp() override { reset_logging_for_test(); }
  void TearDown() override { reset_logging_for_test(); }

  void install() { init_logging(env, files, err.sink()); }
  std::string log_file() { return files.content(kLogPath).value_or(""); }

  FakeEnvironment env{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}};
  FakeFiles files;
  StderrRecorder err;
};

TEST_F(LoggerTest, WritesTheLineFormatToFileAndStandardError) {
  install();
  info(kLib, "selection watcher started");
  warn(kConfig, "stored hotkey {} is unusable", "\"x\"");
  error(kAudio, "transcribe/paste failed: {}", 42);

  const auto lines = split_lines(log_file());
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"INFO", "selection watcher started"},
      {"WARN", "stored hotkey \"x\" is unusable"},
      {"ERROR", "transcribe/paste failed: 42"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
    EXPECT_EQ(m[2], expected[i].first);
    EXPECT_EQ(m[3], expected[i].second);  // the target is not written
  }
  // The standard-error copy is byte for byte the file text, with lines ending in "\n" and never
  // "\r\n".
  EXPECT_EQ(err.text(), log_file());
  EXPECT_EQ(log_file().back(), '\n');
  EXPECT_EQ(log_file().find('\r'), std::string::npos);
}

TEST_F(LoggerTest, MessagesAreWrittenUnchanged) {
  install();
  // An embedded newline, quotes and non-ASCII bytes are written as given, with no escaping.
  info(kLib, "{}", "two\nlines \"quoted\" \xC3\xA9");
  EXPECT_NE(log_file().find("[INFO] two\nlines \"quoted\" \xC3\xA9\n"), std::string::npos);
}

// Debug and Trace are dropped by every entry point before reaching the file, the sink or a
// capture; no append is even attempted.
TEST_F(LoggerTest, DebugAndTraceProduceNothingAnywhere) {
  install();
  CaptureForTest capture;
  debug(kLib, "hidden {}", 1);
  write(Level::Debug, kLib, "hidden too");
  write(Level::Trace, kLib, "hidden three");
  log(Level::Trace, kLib, "hidden four");
  EXPECT_EQ(log_file(), "");
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(files.calls(FileOp::Append).empty());
}

TEST_F(LoggerTest, TheFileIsWrittenBeforeStandardError) {
  bool file_had_line = false;
  // At the moment the sink runs, the file must already hold the line it is given.
  init_logging(env, files, [&](std::string_view text) {
    file_had_line = files.content(kLogPath).value_or("").find(text) != std::string::npos;
  });
  info(kLib, "ordered");
  EXPECT_TRUE(file_had_line);
}

TEST_F(LoggerTest, StandardErrorIsWrittenAfterTheLockIsReleased) {
  // Logging from inside the standard-error sink would deadlock if the
  // log-file lock were still held.
  bool nested = false;
  init_logging(env, files, [&](std::string_view) {
    // The flag stops the nested call from recursing. The inner line can only reach the file if the
    // outer call no longer holds the lock.
    if (!nested) {
      nested = true;
      info(kLib, "from the sink");
    }
  });
  info(kLib, "outer");
  EXPECT_NE(log_file().find("from the sink"), std::string::npos);
}

// When the folder cannot be created, the file is never made, but standard error still gets each
// line. A later append failure, after the folder exists, also leaves standard error as the only
// output.
TEST_F(LoggerTest, AnUnwritableSettingsFolderLeavesStandardErrorOnly) {
  files.fail(FileOp::CreateDirectories, EACCES);
  install();
  info(kLib, "still running");
  EXPECT_FALSE(files.is_file(kLogPath));
  EXPECT_NE(err.text().find("[INFO] still running\n"), std::string::npos);

  files.clear_failures();
  files.add_directory("/cfg/Sayloom");
  files.fail(FileOp::Append, EACCES);
  warn(kLib, "again");
  EXPECT_NE(err.text().find("[WARN] again\n"), std::string::npos);
  EXPECT_FALSE(files.is_file(kLogPath));
}

TEST_F(LoggerTest, AFailedWriteSkipsOnlyThatLine) {
  install();
  info(kLib, "one");
  // Only the next append fails, with ENOSPC. "two" is missing from the file (2 lines) but present
  // on standard error (3 lines).
  files.fail(FileOp::Append, ENOSPC, std::nullopt, 1);
  info(kLib, "two");
  info(kLib, "three");
  const auto lines = split_lines(log_file());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("one"), std::string::npos);
  EXPECT_NE(lines[1].find("three"), std::string::npos);
  EXPECT_EQ(split_lines(err.text()).size(), 3u);
}

TEST_F(LoggerTest, APoisonedLockSendsEveryLaterLineToStandardErrorOnly) {
  install();
  info(kLib, "before");
  // The hook throws from inside the append, while the log-file lock is held.
  files.set_hook([](FileOp op, const fs::path&) {
    if (op == FileOp::Append) throw std::runtime_error("failed while holding the lock");
  });
  EXPECT_NO_THROW(info(kLib, "poisoning"));
  files.set_hook(nullptr);
  info(kLib, "after");
  // Only "before" is in the file; standard error still has all three lines.
  EXPECT_EQ(split_lines(log_file()).size(), 1u);
  EXPECT_EQ(files.calls(FileOp::Append).size(), 1u);  // "after" never tried the file
  const auto err_lines = split_lines(err.text());
  ASSERT_EQ(err_lines.size(), 3u);
  EXPECT_NE(err_lines[2].find("[INFO] after"), std::string::npos);
}

// The path is fixed by the first init, which also creates the folder. Changing the variable
// afterwards neither moves the file nor creates the new folder.
TEST_F(LoggerTest, LogFilePathIsComputedOnceAndCreatesTheFolder) {
  EXPECT_EQ(log_file_path(), fs::path());  // nothing installed yet
  install();
  EXPECT_EQ(log_file_path(), kLogPath);
  EXPECT_TRUE(files.is_directory("/cfg/Sayloom"));
  env.set("XDG_CONFIG_HOME", "/elsewhere");
  info(kLib, "x");
  EXPECT_EQ(log_file_path(), kLogPath);
  EXPECT_FALSE(files.is_directory("/elsewhere/Sayloom"));
  EXPECT_NE(log_file().find("[INFO] x"), std::string::npos);
}

// Before init, records still go to standard error in the same line format, and the file service is
// never touched.
TEST_F(LoggerTest, BeforeInitRecordsGoToStandardErrorOnly) {
  ::testing::internal::CaptureStderr();
  info(kLib, "early {}", 1);
  const std::string text = ::testing::internal::GetCapturedStderr();
  std::smatch m;
  const std::string line = text.substr(0, text.find('\n'));
  ASSERT_TRUE(std::regex_match(line, m, kLine)) << text;
  EXPECT_EQ(m[3], "early 1");
  EXPECT_TRUE(files.calls().empty());
}

// Joins the given timestamp, the bracketed level name and the message, separated by single spaces.
TEST_F(LoggerTest, ComposesTheTemplate) {
  EXPECT_EQ(compose_log_line("2026-01-02 03:04:05.678", Level::Info, "hello"),
            "2026-01-02 03:04:05.678 [INFO] hello");
  EXPECT_EQ(level_name(Level::Error), "ERROR");
  EXPECT_EQ(level_name(Level::Warn), "WARN");
}

TEST_F(LoggerTest, AppendsNeverOverlapAcrossThreads) {
  // The hook runs inside each append; two threads inside it at once would
  // mean the log-file lock does not serialise the appends.
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  files.set_hook([&](FileOp op, const fs::path&) {
    if (op != FileOp::Append) return;
    // exchange returns the previous value; true means another thread was already inside an append.
    if (inside.exchange(true)) overlapped = true;
    std::this_thread::yield();
    inside = false;
  });
  install();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) info(kLib, "t{} {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlapped);
  // 8 threads × 100 lines give 800 lines in both the file and the sink.
  EXPECT_EQ(split_lines(log_file()).size(), 800u);
  EXPECT_EQ(split_lines(err.text()).size(), 800u);
}

// --- on the real file system ----------------------------------------------

class RealLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_logging_for_test();
    // The temporary folder serves as the config home, and the sink discards everything, so only
    // the real file is checked.
    env.set("XDG_CONFIG_HOME", dir.path().string());
    init_logging(env, files, [](std::string_view) {});
  }
  void TearDown() override { reset_logging_for_test(); }
  std::string read_log() { return files.read_all(log_file_path()).value_or(""); }

  platform::test::ScopedTempDir dir;
  FakeEnvironment env;
  platform::PosixFiles files;
};

TEST_F(RealLogFileTest, ConcurrentThreadsWriteOnlyWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  const std::string padding(150, 'p');  // long lines make interleaving visible
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLinesEach; ++i) info(kLib, "thread {} line {} {}", t, i, padding);
    });
  }
  for (auto& th : threads) th.join();

  const auto lines = split_lines(read_log());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  const std::regex body(R"(thread (\d) line (\d+) p{150})");
  // next[t] holds the index expected from thread t next. Each line must be whole and parse fully,
  // and each thread's lines must appear in their own order.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
    const std::string message = m[3];
    std::smatch b;
    ASSERT_TRUE(std::regex_match(message, b, body)) << message;
    const int t = std::stoi(b[1]);
    EXPECT_EQ(std::stoi(b[2]), next[t]++);  // each thread's lines in its own order
  }
}

TEST_F(RealLogFileTest, ADeletedFileIsCreatedAgain) {
  info(kLib, "first");
  ASSERT_TRUE(fs::exists(log_file_path()));
  EXPECT_EQ(log_file_path(), dir.path() / "Sayloom" / "handler.log");
  // After the file is deleted, the next record creates it again; it then holds only "second".
  fs::remove(log_file_path());
  info(kLib, "second");
  const auto lines = split_lines(read_log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO] second"), std::string::npos);
}

TEST_F(RealLogFileTest, TheFileIsOnlyAppendedTo) {
  // Content written before any record must survive, since the logger appends rather than
  // truncating; the file ends with 2 lines.
  ASSERT_TRUE(files.write_whole(log_file_path(), "kept from an earlier run\n").ok());
  info(kLib, "new");
  const auto lines = split_lines(read_log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "kept from an earlier run");
}

}  // namespace
}  // namespace sayloom::log
