// Test helper: collects log records while alive.
//
//   sayloom::log::CaptureForTest capture;
//   run_code_under_test();
//   EXPECT_TRUE(capture.contains("selection watcher started"));
//
// Every record that passes the filter (Info and above) is recorded with its
// level, target and message, from any thread, whether or not init_logging
// ran; records still go to their normal sinks. Several captures may be alive
// at once (each sees every record).
//
// Threads: records arrive on the logging threads; the accessors may be
// called from any thread. Each capture has its own mutex; the registry of
// live captures has one more (never held while the log-file lock is held).
#pragma once

#include "log/log.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::log {

struct CapturedRecord {
  Level level;
  std::string target;
  std::string message;
};

class CaptureForTest {
 public:
  CaptureForTest();
  ~CaptureForTest();
  CaptureForTest(const CaptureForTest&) = delete;
  CaptureForTest& operator=(const CaptureForTest&) = delete;

  // Every record so far, in arrival order.
  std::vector<CapturedRecord> records() const;
  // Each record as "[LEVEL] message" (the log line without its time).
  std::vector<std::string> lines() const;
  // Each record's message.
  std::vector<std::string> messages() const;
  // True when some record's message contains `needle`.
  bool contains(std::string_view needle) const;
  // Number of records whose message contains `needle`.
  std::size_t count(std::string_view needle) const;
  void clear();

  // Called by the logger for every record.
  void add(Level level, std::string_view target, std::string_view message);

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

}  // namespace sayloom::log
