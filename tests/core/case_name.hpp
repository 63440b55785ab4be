// Readable, unique ctest names for table cases.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace sayloom::test {

// Letters and digits are kept, every other byte becomes _xx (hex), so names
// stay plain ASCII and two texts never share a name.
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

// The name of case `index` from a text of it: the text itself when it is a
// plain name (letters, digits, '_'); otherwise the index, then the text's runs
// of letters and digits joined by '_' ("3_token_abc_email_a_40b_c"), or the
// hex form above when it has none ("5_22_5c"), so the name stays unique and
// still says which case it is.
inline std::string case_name(std::string_view text, std::size_t index) {
  const auto is_alnum = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
  };
  bool plain = !text.empty();
  for (const char ch : text) plain = plain && (is_alnum(ch) || ch == '_');
  if (plain) return std::string(text);
  std::string out = std::to_string(index);
  bool in_word = false;
  for (const char ch : text) {
    if (out.size() >= 48) break;
    if (is_alnum(ch)) {
      if (!in_word) out += '_';
      out += ch;
    }
    in_word = is_alnum(ch);
  }
  if (out.find('_') == std::string::npos) out += '_' + case_name(text).substr(0, 40);
  return out;
}

// A name generator for INSTANTIATE_TEST_SUITE_P that names each case by a
// text of it (a member or a function of the case):
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::ValuesIn(kCases), test::named_by(&Case::input));
template <class Text>
auto named_by(Text text) {
  return [text](const auto& info) {
    return case_name(std::string_view(std::invoke(text, info.param)), info.index);
  };
}

}  // namespace sayloom::test
