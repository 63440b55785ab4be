/*
 * Checks dbg, which turns a value into debug text. Texts are double-quoted with escapes and chars
 * are single-quoted. Integers and bools print plain, and floats always show a fraction. Optionals
 * print as Some/None, sequences in square brackets, maps in braces and pairs in parentheses. An
 * Error prints its long form and a Result prints as Ok/Err. A type of the test's own is printed
 * through a debug_form function defined next to it. Forms nest, so a container of optionals
 * composes its elements' forms.
 */
#include "core/debug.hpp"

#include <gtest/gtest.h>

#include "core/case_name.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sayloom {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};
// PrintToStringParamName uses this printer, so each case is named by case_name of its input: every
// byte other than a letter or digit is hex-encoded, and the empty input is named "empty", so names
// stay unique.
void PrintTo(const TextCase& c, std::ostream* os) { *os << test::case_name(c.input); }

class DebugTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DebugTextTest, QuotesAndEscapes) {
  // The std::string and string_view overloads must give identical text.
  EXPECT_EQ(dbg(GetParam().input), GetParam().expected);
  EXPECT_EQ(dbg(std::string_view(GetParam().input)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DebugTextTest,
    ::testing::Values(
        TextCase{"", R"("")"},
        TextCase{"plain text", R"("plain text")"},
        TextCase{"say \"hi\"", R"("say \"hi\"")"},
        TextCase{R"(C:\dir\file)", R"("C:\\dir\\file")"},
        TextCase{"it's", R"("it's")"},  // single quote stays in a text
        TextCase{"a\nb\r\tc", R"("a\nb\r\tc")"},
        TextCase{std::string("nul\0end", 7), R"("nul\0end")"},
        TextCase{"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        TextCase{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x99", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x99\""},
        TextCase{"\xC2\x85", R"("\u{85}")"},               // C1 control (NEL)
        TextCase{"a\xC2\xA0" "b", R"("a\u{a0}b")"},         // no-break space
        TextCase{"\xC2\xAD", R"("\u{ad}")"},                // soft hyphen (format)
        TextCase{"\xE2\x80\x8B", R"("\u{200b}")"},          // zero-width space
        TextCase{"e\xCC\x81", R"("e\u{301}")"},             // combining acute accent
        TextCase{"\xE2\x80\xA8", R"("\u{2028}")"},          // line separator
        TextCase{"\xEF\xBB\xBF" "x", R"("\u{feff}x")"},     // byte-order mark
        TextCase{"\xEE\x80\x80", R"("\u{e000}")"},          // private use
        TextCase{"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},       // a real U+FFFD is printable
        TextCase{"bad\xFF\xC3", R"("bad\xff\xc3")"},        // not UTF-8
        TextCase{"\xED\xA0\x80", R"("\xed\xa0\x80")"}),  // encoded surrogate
    ::testing::PrintToStringParamName());

TEST(DebugTest, CharsUseSingleQuotes) {
  EXPECT_EQ(dbg('a'), "'a'");
  // A single quote is escaped inside a char but not inside a text (compare "it's" above), while a
  // double quote is the reverse.
  EXPECT_EQ(dbg('\''), R"('\'')");
  EXPECT_EQ(dbg('"'), "'\"'");
  EXPECT_EQ(dbg('\n'), R"('\n')");
}

TEST(DebugTest, NumbersAndBoolsArePlain) {
  EXPECT_EQ(dbg(42), "42");
  EXPECT_EQ(dbg(-7L), "-7");
  EXPECT_EQ(dbg(std::size_t{123456789012}), "123456789012");
  EXPECT_EQ(dbg(true), "true");
  EXPECT_EQ(dbg(false), "false");
}

// A float with an integral value gets ".0", which tells it apart from an integer; infinity and NaN
// print as "inf" and "NaN".
TEST(DebugTest, FloatsAlwaysShowAFraction) {
  EXPECT_EQ(dbg(1.0), "1.0");
  EXPECT_EQ(dbg(0.5), "0.5");
  EXPECT_EQ(dbg(-3.0f), "-3.0");
  EXPECT_EQ(dbg(0.1), "0.1");
  EXPECT_EQ(dbg(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(dbg(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(DebugTest, OptionalsCompose) {
  EXPECT_EQ(dbg(std::optional<std::string>{}), "None");
  EXPECT_EQ(dbg(std::optional<std::string>{"x"}), R"(Some("x"))");
  EXPECT_EQ(dbg(std::optional<int>{0}), "Some(0)");
  // Nested optionals keep every layer: an outer optional holding an empty inner one prints as
  // "Some(None)", not "None".
  EXPECT_EQ(dbg(std::optional<std::optional<std::string>>{std::optional<std::string>{}}),
            "Some(None)");
  EXPECT_EQ(dbg(std::nullopt), "None");
  EXPECT_EQ(dbg(std::optional<std::string>{"a\"b"}), R"(Some("a\"b"))");
}

TEST(DebugTest, SequencesCompose) {
  EXPECT_EQ(dbg(std::vector<std::string>{}), "[]");
  EXPECT_EQ(dbg(std::vector<std::string>{"a", "b\n"}), R"(["a", "b\n"])");
  EXPECT_EQ(dbg(std::vector<int>{1, 2, 3}), "[1, 2, 3]");
  const std::array<std::string, 2> arr{"x", "y"};
  EXPECT_EQ(dbg(std::span<const std::string>(arr)), R"(["x", "y"])");
  EXPECT_EQ(dbg(std::vector<std::optional<std::string>>{std::nullopt, "z"}), R"([None, Some("z")])");
  EXPECT_EQ(dbg(std::optional<std::vector<int>>{std::vector<int>{7}}), "Some([7])");
  // std::map orders by key, so {"b", 2} inserted first still prints after "a".
  EXPECT_EQ(dbg(std::map<std::string, int>{{"b", 2}, {"a", 1}}), R"({"a": 1, "b": 2})");
  EXPECT_EQ(dbg(std::pair<int, std::string>{1, "x"}), R"((1, "x"))");
}

TEST(DebugTest, ErrorsPrintTheirLongForm) {
  const Error e = Error("inner").context("outer");
  // dbg of an Error is its long form, with the context message first and the cause below.
  EXPECT_EQ(dbg(e), "outer\n\nCaused by:\n    inner");
  EXPECT_EQ(dbg(std::optional<Error>{Error("x")}), "Some(x)");
}

TEST(DebugTest, ResultsShowOkOrErr) {
  EXPECT_EQ(dbg(Result<int>(5)), "Ok(5)");
  EXPECT_EQ(dbg(Result<std::string>(std::string("v"))), R"(Ok("v"))");
  EXPECT_EQ(dbg(Result<int>(Error("no"))), "Err(no)");
  // A successful Result<void> prints its empty value as "()".
  EXPECT_EQ(dbg(Result<void>()), "Ok(())");
}

struct Point {
  int x;
  int y;
};
// dbg uses this debug_form for Point, and containers use it for their elements too, as the next
// test shows.
std::string debug_form(const Point& p) { return "Point { x: " + dbg(p.x) + ", y: " + dbg(p.y) + " }"; }

TEST(DebugTest, OwnTypesJoinThroughDebugForm) {
  EXPECT_EQ(dbg(Point{1, 2}), "Point { x: 1, y: 2 }");
  EXPECT_EQ(dbg(std::vector<Point>{{3, 4}}), "[Point { x: 3, y: 4 }]");
  EXPECT_EQ(dbg(std::optional<Point>{}), "None");
}

TEST(DebugTest, PathsAreQuotedTexts) {
  // A path prints as a quoted text with the same escaping as a string.
  EXPECT_EQ(dbg(std::filesystem::path("/tmp/a \"b\".wav")), R"("/tmp/a \"b\".wav")");
  EXPECT_EQ(dbg(std::optional<std::filesystem::path>{"/x"}), R"(Some("/x"))");
}

TEST(DebugTest, NullCStringIsNone) {
  const char* none = nullptr;
  // A null const char* prints as "None" instead of being read; a string literal is quoted like any
  // text.
  EXPECT_EQ(dbg(none), "None");
  EXPECT_EQ(dbg("lit"), R"("lit")");
}

}  // namespace
}  // namespace sayloom
