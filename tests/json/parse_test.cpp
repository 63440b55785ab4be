/*
 * Tests json::parse and from_nlohmann: which text may surround a document, how repeated keys,
 * numbers and escapes come out in the Value tree, where nesting depth is cut off, and what error
 * text a bad document gives. The parameterised suite sends each TextCase through parse and
 * compares only whether it succeeded. from_nlohmann converts a tree that nlohmann::json has
 * already built, and it is held to the same kMaxDepth limit as parse.
 */
#include "json/parse.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>

namespace sayloom::json {
namespace {

// One input document and whether parse must accept it; name labels the case in output and becomes
// the generated test name.
struct TextCase {
  const char* name;
  std::string text;
  bool ok;
};
// gtest prints a failing parameter through this overload, so failures show the case name instead
// of the raw bytes of text, some of which are not printable.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ParseSurroundingText : public testing::TestWithParam<TextCase> {};

TEST_P(ParseSurroundingText, OnlyJsonWhitespaceAroundOneValue) {
  const auto& c = GetParam();
  auto r = parse(c.text);
  EXPECT_EQ(r.ok(), c.ok) << c.name;
}

// Only space, tab, CR and LF may surround the single value. Form feed, vertical tab, no-break
// space, a byte order mark, comments and a second value are all refused, and so is any byte after
// the value, NUL included.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSurroundingText,
    testing::Values(
        TextCase{"bare", "{}", true}, TextCase{"json whitespace around", " \t\r\n{}\n\r\t ", true},
        TextCase{"final line feed", "[1]\n", true},
        TextCase{"byte order mark", "\xEF\xBB\xBF{}", false},
        TextCase{"text after value", "{} x", false}, TextCase{"second value", "{}{}", false},
        TextCase{"empty", "", false}, TextCase{"whitespace only", "  \n", false},
        TextCase{"form feed is not whitespace", "\f{}", false},
        TextCase{"vertical tab is not whitespace", "{}\v", false},
        TextCase{"no-break space is not whitespace", "\xC2\xA0{}", false},
        TextCase{"comment", "{} // c", false}, TextCase{"trailing comma", "[1,]", false},
        TextCase{"truncated", "{\"a\": [1, 2", false},
        TextCase{"nul byte", std::string("{}\0", 3), false},
        TextCase{"nul then junk", std::string("{}\0junk", 7), false},
        TextCase{"nul in string", std::string("[\"a\0\"]", 6), false},
        TextCase{"invalid utf-8 in string", "[\"\xFF\"]", false},
        TextCase{"number overflow", "1e400", false}, TextCase{"scalar", "\"x\"", true}),
    [](const auto& tp) {
      // gtest test names may hold only letters, digits and underscores, so every other character
      // is replaced; for example "json whitespace around" becomes json_whitespace_around.
      std::string n = tp.param.name;
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// An object is kept as an ordered list of key/value pairs rather than a map, so a repeated key
// gives a second entry after the first and both values survive.
TEST(Parse, KeepsRepeatedKeysInDocumentOrder) {
  auto r = parse(R"({"a": 1, "b": true, "a": "x"})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto* obj = r->if_object();
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(obj->size(), 3u);
  EXPECT_EQ((*obj)[0].key, "a");
  EXPECT_EQ((*obj)[0].value, Value::unsigned_int(1));
  EXPECT_EQ((*obj)[1].key, "b");
  EXPECT_EQ((*obj)[2].key, "a");
  EXPECT_EQ((*obj)[2].value, Value::string("x"));
}

// Non-negative integers come out unsigned and negative ones signed, while a fraction, an exponent
// or minus zero makes a float. 18446744073709551615 is the largest u64; one more no longer fits
// and reads as floating point.
TEST(Parse, NumbersKeepTheirKind) {
  auto r = parse(R"([0, 3, -1, -0, 3.0, 1e2, 18446744073709551615, 18446744073709551616])");
  ASSERT_TRUE(r.ok());
  const auto& a = *r->if_array();
  EXPECT_EQ(a[0], Value::unsigned_int(0));
  EXPECT_EQ(a[1], Value::unsigned_int(3));
  EXPECT_EQ(a[2], Value::signed_int(-1));
  ASSERT_NE(a[3].if_float(), nullptr) << "-0 is a negative zero";
  EXPECT_TRUE(std::signbit(*a[3].if_float()));
  EXPECT_EQ(a[4], Value::floating(3.0));
  EXPECT_EQ(a[5], Value::floating(100.0));
  EXPECT_EQ(a[6], Value::unsigned_int(18446744073709551615u));
  EXPECT_NE(a[7].if_float(), nullptr) << "beyond 64 bits reads as floating point";
}

TEST(Parse, DecodesEscapes) {
  auto r = parse(R"(["a\"b\\c\/d\u00e9\ud83d\ude00\n"])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*(*r->if_array())[0].if_string(), "a\"b\\c/d\xC3\xA9\xF0\x9F\x98\x80\n");
}

// Gives depth opening brackets followed by depth closing ones; for example, nested('[', ']', 2) is
// "[[]]".
std::string nested(char open, char close, std::size_t depth) {
  return std::string(depth, open) + std::string(depth, close);
}

// Exactly kMaxDepth levels must pass; the next test shows that one level more fails.
TEST(Parse, NestingUpToTheLimitIsAccepted) { EXPECT_TRUE(parse(nested('[', ']', kMaxDepth)).ok()); }

TEST(Parse, DeeperNestingIsRefusedWithoutOverflowingTheStack) {
  auto r = parse(nested('[', ']', kMaxDepth + 1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "recursion limit exceeded");

  // 200000 unclosed objects: the text is also truncated, so only failure is checked here, not
  // which error is reported.
  std::string deep_objects;
  for (int i = 0; i < 200000; ++i) deep_objects += "{\"a\":";
  EXPECT_FALSE(parse(deep_objects).ok());
  EXPECT_FALSE(parse(nested('[', ']', 1000000)).ok());
}

// Runs of white space between tokens may be of any length; inside strings
// (also after an escaped quote) every blank is kept.
TEST(Parse, LongWhitespaceBetweenTokensKeepsStringsWhole) {
  // There are five runs of 3,000,000 blanks, about 15 million bytes in all, placed around and
  // between every token.
  const std::string pad(3'000'000, ' ');
  const std::string text = pad + "\n{\"a\"" + pad + ":\r\n\t \"x  \\\"  y\\\\\"  ," + pad + "\"b\":  [ 1 ,\t2 ]" + pad + "}" + pad;
  Result<Value> value = parse(text);
  ASSERT_TRUE(value.ok()) << value.error().message();
  const auto* obj = value->if_object();
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(obj->size(), 2u);
  // Both double spaces, the escaped quote and the escaped backslash survive inside the string.
  EXPECT_EQ((*obj)[0].value, Value::string("x  \"  y\\"));
  ASSERT_NE((*obj)[1].value.if_array(), nullptr);
  EXPECT_EQ((*obj)[1].value.if_array()->size(), 2u);
  // Trailing junk is still found after a very long run of blanks.
  EXPECT_FALSE(parse(pad + "{}" + pad + "x").ok());
}

TEST(Parse, SyntaxErrorsHaveAReadableMessage) {
  auto r = parse("{\"a\" 1}");
  ASSERT_FALSE(r.ok());
  // The message must not start with nlohmann's "[json.exception" prefix, yet it must still name
  // the line where the error is.
  EXPECT_EQ(r.error().message().rfind("[json.exception", 0), std::string::npos)
      << r.error().message();
  EXPECT_NE(r.error().message().find("line 1"), std::string::npos) << r.error().message();
}

// Integers convert by their value, so 5 becomes unsigned and -5 signed, while the members of the
// object are all kept.
TEST(FromNlohmann, IntegersByValueAndMembersKept) {
  nlohmann::json j = {{"n", 5},   {"m", -5},      {"f", 2.5},
                      {"s", "x"}, {"z", nullptr}, {"l", {1, true}}};
  auto r = from_nlohmann(j);
  ASSERT_TRUE(r.ok());
  const auto& obj = *r->if_object();
  ASSERT_EQ(obj.size(), 6u);
  // nlohmann::json keeps keys in name order.
  EXPECT_EQ(obj[0].key, "f");
  EXPECT_EQ(obj[0].value, Value::floating(2.5));
  EXPECT_EQ(obj[2].key, "m");
  EXPECT_EQ(obj[2].value, Value::signed_int(-5));
  EXPECT_EQ(obj[3].key, "n");
  EXPECT_EQ(obj[3].value, Value::unsigned_int(5)) << "a non-negative int is unsigned";
  EXPECT_EQ(obj[5].key, "z");
  EXPECT_TRUE(obj[5].value.is_null());
}

TEST(FromNlohmann, DeepTreesAndBinaryAreRefused) {
  nlohmann::json deep = nlohmann::json::array();
  // Each pass wraps the previous array in a new one, making a tree kMaxDepth + 5 levels deep,
  // which is past the limit.
  for (std::size_t i = 0; i < kMaxDepth + 5; ++i) deep = nlohmann::json::array({deep});
  auto r = from_nlohmann(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "recursion limit exceeded");

  // A binary value has no JSON type and is refused.
  EXPECT_FALSE(from_nlohmann(nlohmann::json::binary({1, 2, 3})).ok());
}

}  // namespace
}  // namespace sayloom::json
