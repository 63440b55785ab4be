/*
 * Checks format_local_time, which formats a system_clock time in the process's local zone from a
 * strftime-style pattern, and local_time_now. The log pattern adds milliseconds padded to three
 * digits. UtcZone pins TZ for the length of a test so the expected text does not depend on the
 * machine, and restores the old zone when it goes out of scope.
 */
#include "core/local_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

namespace sayloom {
namespace {

// Pins the local time zone to UTC for one test, restoring it afterwards.
class UtcZone {
 public:
  // The old TZ is saved before it is overwritten, and tzset makes the C library pick up the new
  // value.
  UtcZone() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // If TZ was not set before, it is removed rather than set to an empty value, so later tests see
  // the zone they started with.
  ~UtcZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore TZ twice, from the same saved value.
  UtcZone(const UtcZone&) = delete;
  UtcZone& operator=(const UtcZone&) = delete;

 private:
  // Empty means TZ was unset when the guard was created.
  std::optional<std::string> old_;
};

std::chrono::system_clock::time_point at(std::int64_t ms_since_epoch) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms_since_epoch));
}

TEST(LocalTimeTest, FormatsTheLogPatternWithMilliseconds) {
  UtcZone utc;
  // 2026-01-02 03:04:05.678 UTC
  EXPECT_EQ(format_local_time(at(1767323045678), kLogTimePattern), "2026-01-02 03:04:05.678");
  // A 7 ms remainder is padded to ".007".
  EXPECT_EQ(format_local_time(at(1767323045007), kLogTimePattern), "2026-01-02 03:04:05.007");
  EXPECT_EQ(format_local_time(at(1767323045000), kLogTimePattern), "2026-01-02 03:04:05.000");
}

TEST(LocalTimeTest, FormatsRecordingFileNames) {
  UtcZone utc;
  EXPECT_EQ(format_local_time(at(1767323045678), "%Y%m%d-%H%M%S"), "20260102-030405");
  EXPECT_EQ(format_local_time(at(1767323045678), "rec_%Y%m%d-%H%M%S.wav"), "rec_20260102-030405.wav");
  // "%%" writes one literal percent sign.
  EXPECT_EQ(format_local_time(at(1767323045678), "100%%"), "100%");
}

TEST(LocalTimeTest, UsesTheLocalZone) {
  // TZ is changed again inside the guard's scope; the destructor still restores the value saved
  // before the guard was made.
  UtcZone utc;
  ::setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east of UTC
  ::tzset();
  // Two hours east moves 03:04 UTC to 05:04, with the milliseconds unchanged.
  EXPECT_EQ(format_local_time(at(1767323045678), kLogTimePattern), "2026-01-02 05:04:05.678");
}

TEST(LocalTimeTest, NowHasTheLogShape) {
  const std::regex shape(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");
  // The current time is unknown, so only the shape is checked; the second call on failure may
  // print a slightly later time.
  EXPECT_TRUE(std::regex_match(local_time_now(), shape)) << local_time_now();
}

}  // namespace
}  // namespace sayloom
