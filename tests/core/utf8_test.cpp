/*
 * Tests the UTF-8 helpers: validation, counting code points and UTF-16 code units, strict and
 * lossy conversion in both directions, trimming of Unicode White_Space, and case folding that
 * touches only ASCII. Validity and trim expectations are tables run through parameterized tests,
 * and each case's name comes from test::case_name of its input bytes.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include "core/case_name.hpp"

#include <string>

namespace sayloom {
namespace {

// One validity expectation: raw bytes, which may hold NUL or invalid sequences, and whether
// is_valid_utf8 must accept them.
struct ValidityCase {
  std::string bytes;
  bool valid;
};
// Lets gtest print a case as case_name of its bytes instead of dumping the struct;
// PrintToStringParamName builds the generated test names from this.
void PrintTo(const ValidityCase& c, std::ostream* os) { *os << test::case_name(c.bytes); }

class Utf8ValidityTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(Utf8ValidityTest, Classifies) {
  // The failure message prints the bytes escaped, so the failing input stays readable.
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid) << ::testing::PrintToString(GetParam().bytes);
}

// The NUL case passes an explicit length of 4 because a plain literal would end at the NUL. Valid
// cases cover each sequence length, up to the highest code point; invalid ones cover truncation, a
// stray continuation byte, overlong forms, a surrogate, a value past the limit and bytes that
// never occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ValidityTest,
    ::testing::Values(ValidityCase{"", true}, ValidityCase{"ascii", true},
                      ValidityCase{std::string("nul\0", 4), true},
                      ValidityCase{"\xC3\xA9", true},                 // é
                      ValidityCase{"\xE2\x82\xAC", true},             // €
                      ValidityCase{"\xF0\x9F\x8E\x99", true},         // U+1F399
                      ValidityCase{"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
                      ValidityCase{"\xEF\xBF\xBD", true},             // U+FFFD itself
                      ValidityCase{"\xC3", false},                    // truncated
                      ValidityCase{"\xE2\x82", false},                // truncated
                      ValidityCase{"\x80", false},                    // lone continuation
                      ValidityCase{"\xC0\xAF", false},                // overlong '/'
                      ValidityCase{"\xE0\x80\xAF", false},            // overlong
                      ValidityCase{"\xED\xA0\x80", false},            // surrogate D800
                      ValidityCase{"\xF4\x90\x80\x80", false},        // above U+10FFFF
                      ValidityCase{"\xFF", false}, ValidityCase{"ok\xFE", false}),
    ::testing::PrintToStringParamName());

// One unit per code point below U+10000 and two above it, so the 5 bytes of "café" give 4 and the
// four-byte character gives 2.
TEST(Utf8Test, Utf16LengthCountsCodeUnits) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("caf\xC3\xA9"), 4u);
  EXPECT_EQ(utf16_length("\xE2\x82\xAC"), 1u);
  EXPECT_EQ(utf16_length("\xF0\x9F\x8E\x99"), 2u);  // surrogate pair
  EXPECT_EQ(utf16_length("a\xFF" "b"), 3u);         // invalid byte counts as one U+FFFD
}

// Counts code points, not bytes: the four-byte sequence plus 'x' gives 2.
TEST(Utf8Test, CharCountCountsCodePoints) {
  EXPECT_EQ(char_count("\xF0\x9F\x8E\x99x"), 2u);
  EXPECT_EQ(char_count("caf\xC3\xA9"), 4u);
}

// The four-byte character becomes the pair D83C DF99, and converting back must report success and
// give exactly the original bytes.
TEST(Utf8Test, RoundTripsThroughUtf16) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x99z";
  const std::u16string wide = utf8_to_utf16(text);
  EXPECT_EQ(wide, (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83C, 0xDF99, u'z'}));
  const auto back = utf16_to_utf8(wide);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, text);
}

TEST(Utf8Test, InvalidInputBecomesReplacementCharacters) {
  EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
  // One U+FFFD per maximal invalid subpart: E2 82 is one truncated sequence.
  EXPECT_EQ(utf8_lossy("x\xE2\x82y"), "x\xEF\xBF\xBDy");
  // C0 can never begin a sequence, so C0 and AF are two separate invalid subparts and each becomes
  // its own U+FFFD.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("fine"), "fine");
}

// A high surrogate with no low one after it, or a low one with no high one before it, makes the
// strict conversion fail; the lossy form replaces only that unit and keeps the rest.
TEST(Utf8Test, LoneSurrogatesAreRejectedOrReplaced) {
  const std::u16string lone_high{u'a', 0xD800};
  const std::u16string lone_low{0xDC00, u'b'};
  EXPECT_FALSE(utf16_to_utf8(lone_high).ok());
  EXPECT_FALSE(utf16_to_utf8(lone_low).ok());
  EXPECT_EQ(utf16_to_utf8_lossy(lone_high), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8_lossy(lone_low), "\xEF\xBF\xBD" "b");
}

// One input with its expected results from trim, trim_start and trim_end.
struct TrimCase {
  std::string input;
  std::string both;
  std::string start;
  std::string end;
};
void PrintTo(const TrimCase& c, std::ostream* os) { *os << test::case_name(c.input); }

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(GetParam().input), GetParam().both);
  EXPECT_EQ(trim_start(GetParam().input), GetParam().start);
  EXPECT_EQ(trim_end(GetParam().input), GetParam().end);
}

// The ASCII controls \t through \r count as space along with the Unicode White_Space code points;
// trimming stops at the first byte that is not space, whether it is content or invalid.
INSTANTIATE_TEST_SUITE_P(
    Table, TrimTest,
    ::testing::Values(
        TrimCase{"", "", "", ""},
        TrimCase{"   ", "", "", ""},
        TrimCase{" a b ", "a b", "a b ", " a b"},
        TrimCase{"\t\n\v\f\r x \r\n", "x", "x \r\n", "\t\n\v\f\r x"},
        // U+00A0, U+3000, U+2028, U+0085, U+202F, U+205F, U+1680
        TrimCase{"\xC2\xA0\xE3\x80\x80hi\xE2\x80\xA8\xC2\x85", "hi", "hi\xE2\x80\xA8\xC2\x85",
                 "\xC2\xA0\xE3\x80\x80hi"},
        TrimCase{"\xE2\x80\xAFz\xE2\x81\x9F\xE1\x9A\x80", "z", "z\xE2\x81\x9F\xE1\x9A\x80", "\xE2\x80\xAFz"},
        // Zero-width space and BOM are not White_Space and stay.
        TrimCase{"\xE2\x80\x8Bq\xEF\xBB\xBF", "\xE2\x80\x8Bq\xEF\xBB\xBF", "\xE2\x80\x8Bq\xEF\xBB\xBF",
                 "\xE2\x80\x8Bq\xEF\xBB\xBF"},
        // Invalid bytes are content, not space.
        TrimCase{" \xFF ", "\xFF", "\xFF ", " \xFF"}),
    ::testing::PrintToStringParamName());

// Probes range edges: 0x08 and 0x0E sit just outside \t..\r, 0x2000 and 0x200A are the two ends of
// one range, while U+180E, U+200B and U+FEFF must be rejected.
TEST(Utf8Test, WhiteSpacePropertyBoundaries) {
  for (char32_t c : {U'\t', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x2000},
                     char32_t{0x200A}, char32_t{0x3000}}) {
    EXPECT_TRUE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', char32_t{0x08}, char32_t{0x0E}, char32_t{0x200B}, char32_t{0x180E},
                     char32_t{0xFEFF}}) {
    EXPECT_FALSE(is_unicode_whitespace(c)) << static_cast<unsigned>(c);
  }
}

// Only A-Z and a-z change; multibyte bytes pass through, so É and é never compare equal, and
// strings of different length never do either.
TEST(Utf8Test, AsciiCaseTouchesOnlyAscii) {
  EXPECT_EQ(ascii_lowercase("Control+Space \xC3\x89"), "control+space \xC3\x89");
  EXPECT_EQ(ascii_uppercase("ctrl+\xC3\xA9"), "CTRL+\xC3\xA9");
  EXPECT_TRUE(equals_ignore_ascii_case("CoNtRoL", "control"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(equals_ignore_ascii_case("ab", "abc"));
}

}  // namespace
}  // namespace sayloom
