/*
 * Converts between UtcTimestamp and RFC 3339 text. parse_rfc3339 checks the date and time fields
 * at fixed offsets, reads an optional fraction and an offset, validates the ranges, then shifts
 * the instant to UTC; format_rfc3339 always writes UTC with 'Z' and the shortest of three fraction
 * widths that is exact.
 */
#include "config/rfc3339.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/debug.hpp"

namespace sayloom::config {
namespace {

using namespace std::chrono;

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  // count is at most 4 here, so the int cannot overflow.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool at(std::string_view text, std::size_t pos, char c) {
  // Bounds-checked, so short input fails instead of reading past the end.
  return pos < text.size() && text[pos] == c;
}

Error not_rfc3339(std::string_view text) {
  return Error::format("invalid value: string {}, expected an RFC 3339 date and time",
                       debug_quote(text));
}

}  // namespace

UtcTimestamp UtcTimestamp::from(system_clock::time_point when) {
  // floor rounds toward negative infinity: half a second before the epoch becomes seconds -1 and
  // nanos 500'000'000, keeping nanos non-negative.
  const auto whole = floor<std::chrono::seconds>(when);
  const auto frac = duration_cast<nanoseconds>(when - whole);
  return UtcTimestamp{sys_seconds(whole.time_since_epoch()),
                      static_cast<std::uint32_t>(frac.count())};
}

std::string format_rfc3339(const UtcTimestamp& t) {
  const auto day = floor<days>(t.seconds);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> tod(t.seconds - day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (t.nanos != 0) {
    // e.g. 120'000'000 gives ".120", 120'000 gives ".000120", 120 gives ".000000120".
    if (t.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", t.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", t.nanos);
    }
  }
  out += 'Z';
  return out;
}

Result<UtcTimestamp> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DD
  auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  if (!y || !mo || !d || !at(text, 4, '-') || !at(text, 7, '-')) return not_rfc3339(text);
  if (!(at(text, 10, 'T') || at(text, 10, 't') || at(text, 10, ' '))) return not_rfc3339(text);
  // hh:mm:ss
  auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!h || !mi || !s || !at(text, 13, ':') || !at(text, 16, ':')) return not_rfc3339(text);
  // Position 19 is just past the fixed "YYYY-MM-DDThh:mm:ss" prefix.
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (at(text, pos, '.')) {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are consumed but not accumulated, so nanos stays below 10^9 and
      // fits uint32.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return not_rfc3339(text);
    // Scales to nanoseconds: ".5" reads nanos 5 with count 1, then eight multiplications by ten
    // give 500'000'000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
  int offset_minutes = 0;
  if (at(text, pos, 'Z') || at(text, pos, 'z')) {
    ++pos;
  } else if (at(text, pos, '+') || at(text, pos, '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    // The offset must be exactly sign, two digits, ':', two digits; pos + 6 then lands after it.
    if (!oh || !om || !at(text, pos + 3, ':') || *oh > 23 || *om > 59) return not_rfc3339(text);
    offset_minutes = sign * (*oh * 60 + *om);
    pos += 6;
  } else {
    return not_rfc3339(text);
  }
  if (pos != text.size()) return not_rfc3339(text);

  const year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)),
                           day(static_cast<unsigned>(*d))};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return not_rfc3339(text);

  const sys_seconds local = sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*s);
  // Subtracting the offset gives UTC: "2024-05-01T00:00:00+05:30" becomes 2024-04-30T18:30:00Z.
  const sys_seconds utc = local - minutes(offset_minutes);
  const int utc_year = static_cast<int>(year_month_day(floor<days>(utc)).year());
  // The year check comes after the shift, so "0000-01-01T00:30:00+01:00" lands in year -1 and is
  // refused.
  if (utc_year < 0 || utc_year > 9999) return not_rfc3339(text);
  return UtcTimestamp{utc, nanos};
}

}  // namespace sayloom::config
