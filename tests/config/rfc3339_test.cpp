/*
 * Checks that format_rfc3339 and parse_rfc3339 agree on RFC 3339 text for UtcTimestamp, a count of
 * whole seconds plus a separate nanosecond part. Formatting is checked for how many fraction
 * digits it writes, for calendar edges and for times before the epoch. Parsing is checked for
 * converting offsets to UTC and for the loose forms it accepts. Bad input must fail with a message
 * that starts with a fixed prefix. A last test feeds formatted text back through the parser to
 * confirm it reads back to the same timestamp.
 */
#include "config/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/case_name.hpp"

namespace sayloom::config {
namespace {

using namespace std::chrono;

// Builds a timestamp from calendar fields through sys_days, so leap days and pre-epoch dates come
// from the chrono calendar; nanos is kept as a separate field and is not added to the seconds.
UtcTimestamp at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t nanos = 0) {
  const sys_days date = year(y) / month(mo) / day(d);
  return UtcTimestamp{date + hours(h) + minutes(mi) + seconds(s), nanos};
}

struct FormatCase {
  std::uint32_t nanos;
  const char* text;
};

class FormatRfc3339 : public testing::TestWithParam<FormatCase> {};

// The writer picks the shortest of 0, 3, 6 or 9 digits that holds the value exactly: 120'000'000
// fits in three digits as ".120", 100'000 needs six as ".000100", and 100'000'010 needs all nine.
TEST_P(FormatRfc3339, FewestOfThreeSixOrNineDigits) {
  EXPECT_EQ(format_rfc3339(at(2024, 5, 1, 12, 34, 56, GetParam().nanos)), GetParam().text);
}

// The expected text is used as the case name; it is not plain, so named_by gives the index
// followed by its runs of digits.
INSTANTIATE_TEST_SUITE_P(Cases, FormatRfc3339,
                         testing::Values(FormatCase{0, "2024-05-01T12:34:56Z"},
                                         FormatCase{120'000'000, "2024-05-01T12:34:56.120Z"},
                                         FormatCase{1'000'000, "2024-05-01T12:34:56.001Z"},
                                         FormatCase{999'000'000, "2024-05-01T12:34:56.999Z"},
                                         FormatCase{100'000, "2024-05-01T12:34:56.000100Z"},
                                         FormatCase{123'456'000, "2024-05-01T12:34:56.123456Z"},
                                         FormatCase{1, "2024-05-01T12:34:56.000000001Z"},
                                         FormatCase{123'456'789, "2024-05-01T12:34:56.123456789Z"},
                                         FormatCase{100'000'010,
                                                    "2024-05-01T12:34:56.100000010Z"}),
    test::named_by(&FormatCase::text));

TEST(FormatRfc3339, CalendarEdges) {
  // A default UtcTimestamp is the epoch with no fraction.
  EXPECT_EQ(format_rfc3339(UtcTimestamp{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(at(2024, 2, 29, 23, 59, 59)), "2024-02-29T23:59:59Z");
  // Half a second before the epoch still prints a positive fraction on the previous second, so the
  // nanosecond part is never negative.
  EXPECT_EQ(format_rfc3339(at(1969, 12, 31, 23, 59, 59, 500'000'000)), "1969-12-31T23:59:59.500Z");
  EXPECT_EQ(format_rfc3339(at(9999, 12, 31, 0, 0, 0)), "9999-12-31T00:00:00Z");
}

// from splits a time_point by flooring, not truncating: -1 ns becomes second -1 plus 999'999'999
// ns, which prints as the last nanosecond of 1969.
TEST(UtcTimestamp, FromSystemClock) {
  const auto tp = sys_days(year(2024) / 5 / 1) + hours(1) + nanoseconds(5);
  EXPECT_EQ(UtcTimestamp::from(tp), at(2024, 5, 1, 1, 0, 0, 5));
  const auto before_epoch = system_clock::time_point(nanoseconds(-1));
  EXPECT_EQ(format_rfc3339(UtcTimestamp::from(before_epoch)), "1969-12-31T23:59:59.999999999Z");
}

struct ParseCase {
  const char* text;
  UtcTimestamp expected;
};

class ParseRfc3339 : public testing::TestWithParam<ParseCase> {};

// ASSERT stops the case before *r is read on a failed result, and the error message is printed to
// show why it failed.
TEST_P(ParseRfc3339, ConvertsToUtc) {
  auto r = parse_rfc3339(GetParam().text);
  ASSERT_TRUE(r.ok()) << GetParam().text << ": " << r.error().message();
  EXPECT_EQ(*r, GetParam().expected) << GetParam().text;
}

// The offset is subtracted to reach UTC, and the date may roll over: 23:30 at -05:30 plus 5 h 30
// min is 05:00 on the next day of the next year. "-00:00" means the same as "Z", and a lowercase t
// or z or a space is accepted as the separator. Fraction digits past nine are dropped, not
// rounded, so .1234567891 keeps 123'456'789.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRfc3339,
    testing::Values(
        ParseCase{"2024-05-01T12:34:56Z", at(2024, 5, 1, 12, 34, 56)},
        ParseCase{"2024-05-01T14:34:56+02:00", at(2024, 5, 1, 12, 34, 56)},
        ParseCase{"2024-05-01T00:30:00+02:00", at(2024, 4, 30, 22, 30, 0)},
        ParseCase{"2024-12-31T23:30:00-05:30", at(2025, 1, 1, 5, 0, 0)},
        ParseCase{"2024-05-01T12:34:56-00:00", at(2024, 5, 1, 12, 34, 56)},
        ParseCase{"2024-05-01t12:34:56z", at(2024, 5, 1, 12, 34, 56)},
        ParseCase{"2024-05-01 12:34:56Z", at(2024, 5, 1, 12, 34, 56)},
        ParseCase{"2024-05-01T12:34:56.5Z", at(2024, 5, 1, 12, 34, 56, 500'000'000)},
        ParseCase{"2024-05-01T12:34:56.120Z", at(2024, 5, 1, 12, 34, 56, 120'000'000)},
        ParseCase{"2024-05-01T12:34:56.000100Z", at(2024, 5, 1, 12, 34, 56, 100'000)},
        ParseCase{"2024-05-01T12:34:56.123456789Z", at(2024, 5, 1, 12, 34, 56, 123'456'789)},
        ParseCase{"2024-05-01T12:34:56.1234567891Z", at(2024, 5, 1, 12, 34, 56, 123'456'789)},
        ParseCase{"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
        ParseCase{"0000-01-01T00:00:00Z", at(0, 1, 1, 0, 0, 0)},
        ParseCase{"9999-12-31T23:59:59Z", at(9999, 12, 31, 23, 59, 59)}),
    test::named_by(&ParseCase::text));

class ParseRfc3339Refuses : public testing::TestWithParam<const char*> {};

// rfind with start 0 only matches at position 0, so this checks that the message starts with the
// prefix.
TEST_P(ParseRfc3339Refuses, WithAnInvalidValueMessage) {
  auto r = parse_rfc3339(GetParam());
  ASSERT_FALSE(r.ok()) << GetParam();
  EXPECT_EQ(r.error().message().rfind("invalid value: string \"", 0), 0u) << r.error().message();
}

// Rejected cases include a missing offset or seconds field, a one-digit month, hour 24, second 60,
// Feb 29 in a non-leap year, an offset without a colon, a comma before the fraction, and text
// before or after the timestamp. It also rejects offsets that push the UTC time before year 0000
// or past 9999.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRfc3339Refuses,
    testing::Values("", "2024-05-01", "2024-05-01T12:34:56", "2024-05-01T12:34Z",
                    "2024-5-01T12:34:56Z", "2024-05-01X12:34:56Z", "2024-05-01T12:34:56.Z",
                    "2024-05-01T12:34:56Zjunk", " 2024-05-01T12:34:56Z", "2024-05-01T24:00:00Z",
                    "2024-05-01T12:60:00Z", "2024-05-01T12:34:60Z", "2023-02-29T00:00:00Z",
                    "2024-13-01T00:00:00Z", "2024-00-01T00:00:00Z", "2024-05-32T00:00:00Z",
                    "2024-05-01T12:34:56+2:00", "2024-05-01T12:34:56+24:00",
                    "2024-05-01T12:34:56+02:60", "2024-05-01T12:34:56+0200",
                    "0000-01-01T00:00:00+01:00", "9999-12-31T23:30:00-01:00",
                    "+2024-05-01T12:34:56Z", "2024-05-01T12:34:56,5Z"),
    test::named_by(std::identity{}));

// These nanosecond values make the writer use 0, 3, 6 and 9 digits, and parsing each written form
// must give back the same timestamp.
TEST(Rfc3339, WrittenFormReadsBack) {
  for (std::uint32_t nanos : {0u, 1u, 120'000'000u, 100'000u, 999'999'999u}) {
    const auto t = at(2031, 7, 9, 8, 7, 6, nanos);
    auto back = parse_rfc3339(format_rfc3339(t));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, t);
  }
}

}  // namespace
}  // namespace sayloom::config
