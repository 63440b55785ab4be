// Instants in UTC and their RFC 3339 text.
//
// Written form: "2024-05-01T12:34:56Z", with a fraction of a second only
// when it is not zero, in 3, 6 or 9 digits (the fewest that show it
// exactly): "…56.120Z", "…56.000120Z", "…56.000000120Z".
//
// Read form: date, a separator ("T", "t" or a blank), hh:mm:ss, an optional
// fraction of any length (digits after the ninth are dropped), and an offset
// ("Z", "z" or ±hh:mm); the instant is converted to UTC. Leap seconds (":60")
// and instants outside the years 0000-9999 in UTC are refused.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace sayloom::config {

struct UtcTimestamp {
  std::chrono::sys_seconds seconds{};  // whole seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;             // 0 .. 999'999'999

  static UtcTimestamp from(std::chrono::system_clock::time_point when);
  friend auto operator<=>(const UtcTimestamp&, const UtcTimestamp&) = default;
};

std::string format_rfc3339(const UtcTimestamp& t);
Result<UtcTimestamp> parse_rfc3339(std::string_view text);

}  // namespace sayloom::config
