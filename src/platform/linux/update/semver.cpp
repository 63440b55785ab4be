/*
 * Turns version text into a SemVer and orders two of them. parse_semver cuts build metadata at the
 * first '+' and checks but drops it, then cuts the pre-release at the first '-' of what is left
 * and keeps its identifiers, then requires exactly three numeric core parts. compare goes through
 * major, minor, patch and then the pre-release identifiers one by one.
 */
#include "platform/linux/update/semver.hpp"

#include "core/debug.hpp"

#include <fmt/format.h>

#include <optional>

namespace sayloom::platform::linux_update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

// A numeric part: digits, no leading zero, fits in 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // At most 19 digits, because every 19-digit number (up to 9999999999999999999) is below 2^64, so
  // the loop below cannot overflow; "0" passes, "01" does not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// Always returns at least one part: "" gives {""} and "a..b" gives {"a", "", "b"}, which is how
// empty identifiers get caught.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// numeric_rule is set only for pre-release, where an all-digit identifier with a leading zero such
// as "01" is refused; build metadata accepts "001".
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  for (std::string_view id : split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_ident_char(c)) return false;
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  // The echoed text is cut to 64 characters so a long bad input keeps the message short.
  auto bad = [&] { return Error(fmt::format("invalid version {}", dbg(std::string(text.substr(0, 64))))); };
  std::string_view core = text;
  std::string_view pre;
  std::size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    if (!valid_identifiers(core.substr(plus + 1), false)) return bad();
    core = core.substr(0, plus);
  }
  std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return bad();
    core = core.substr(0, dash);
  }
  std::vector<std::string_view> parts = split(core, '.');
  if (parts.size() != 3) return bad();
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return bad();
  SemVer v{*major, *minor, *patch, {}};
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(pre, '.')) v.pre_release.emplace_back(id);
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() && b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;  // the release is above its pre-releases
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Comparing lengths first works only because parse_semver refuses leading zeros, and it
      // avoids converting digit strings of any length to a number.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;  // no leading zeros
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      // A numeric identifier sorts below a text one, so "1.0.0-1" comes before "1.0.0-a".
      return xn ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // Every shared identifier is equal, so the longer list wins: "1.0.0-alpha" is below
  // "1.0.0-alpha.1".
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace sayloom::platform::linux_update
