/*
 * Checks CaptureForTest, which collects each log record at Info and above made while it exists,
 * whether or not a logger is installed. Records keep level, target and message; lines() prefixes
 * each message with its bracketed level tag. Nested captures each receive records during their own
 * lifetime, and records from many threads are all kept.
 */
#include "log/capture.hpp"

#include "log/log.hpp"
#include "log/logger.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sayloom::log {
namespace {

class CaptureTest : public ::testing::Test {
 protected:
  // No logger installed: records also go to standard error, which the
  // capture does not change.
  void SetUp() override { reset_logging_for_test(); }
};

TEST_F(CaptureTest, RecordsLevelTargetAndMessage) {
  CaptureForTest capture;
  info(kAudio, "recording started: {}", "/tmp/a.wav");
  warn(kHotkey, "hotkey {} rejected", 3);
  debug(kHotkey, "not recorded");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Info);
  EXPECT_EQ(records[0].target, kAudio);
  EXPECT_EQ(records[0].message, "recording started: /tmp/a.wav");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[INFO] recording started: /tmp/a.wav",
                                                       "[WARN] hotkey 3 rejected"}));
  EXPECT_EQ(capture.messages().back(), "hotkey 3 rejected");
  EXPECT_TRUE(capture.contains("rejected"));
  EXPECT_FALSE(capture.contains("not recorded"));
  // count matches records rather than occurrences. Both messages contain "e" several times, yet
  // the result is 2.
  EXPECT_EQ(capture.count("e"), 2u);
  capture.clear();
  EXPECT_TRUE(capture.records().empty());
}

// The inner capture sees only "two"; the outer one, alive throughout, sees all three messages.
TEST_F(CaptureTest, SeveralCapturesEachSeeRecordsOnlyWhileAlive) {
  CaptureForTest outer;
  info(kLib, "one");
  {
    CaptureForTest inner;
    info(kLib, "two");
    EXPECT_EQ(inner.messages(), std::vector<std::string>{"two"});
  }
  info(kLib, "three");
  EXPECT_EQ(outer.messages(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(CaptureTest, CollectsFromManyThreads) {
  CaptureForTest capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) error(kApi, "t{} #{}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads × 50 calls gives 400 records, none lost under contention; each thread's prefix, such
  // as "t7 #", appears 50 times.
  EXPECT_EQ(capture.records().size(), 400u);
  EXPECT_EQ(capture.count("t7 #"), 50u);
}

}  // namespace
}  // namespace sayloom::log
