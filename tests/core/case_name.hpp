// Readable, unique ctest names for table cases: letters and digits are kept,
// every other byte becomes _xx (hex), so names stay plain ASCII.
#pragma once

#include <fmt/format.h>

#include <ostream>
#include <string>
#include <string_view>

namespace sayloom::test {

inline std::string case_name(std::string_view text) {
  if (text.empty()) return "empty";
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) {
      out += ch;
    } else {
      out += fmt::format("_{:02x}", b);
    }
  }
  return out;
}

}  // namespace sayloom::test
