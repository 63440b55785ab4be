// Semantic versions (semver.org 2.0): "1.4.0", "0.3.0-beta.2", "1.0.0+build.5".
// Precedence: major, minor, patch numerically; a pre-release sorts below its
// release; pre-release identifiers compare numerically when both are
// numbers, else as ASCII text, numbers below text; build metadata is ignored.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::platform::linux_update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // empty: a release
};

Result<SemVer> parse_semver(std::string_view text);

// <0, 0 or >0 as `a` has lower, equal or higher precedence than `b`.
int compare(const SemVer& a, const SemVer& b);

}  // namespace sayloom::platform::linux_update
