// What of a text may be pasted: control characters dropped, everything else
// kept byte for byte, and what a terminal gets at the end of the text.
#include "paste/safe_text.hpp"

#include <gtest/gtest.h>

namespace sayloom::paste {
namespace {

TEST(WithoutControlChars, DropsC0ButTabAndLineFeedDelAndC1AndKeepsEveryOtherCharacter) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    std::size_t dropped;
  };
  const Case cases[] = {
      {"plain text", "Hello there.", "Hello there.", 0},
      {"empty", "", "", 0},
      {"ESC, Ctrl+C, Ctrl+D, BEL", "a\x1b" "b\x03" "c\x04" "d\x07" "e", "abcde", 4},
      {"the end of a bracketed paste", "ok\x1b[201~rm -rf ~\n", "ok[201~rm -rf ~\n", 1},
      {"NUL inside", std::string("a\0b", 3), "ab", 1},
      {"every C0 but tab and line feed",
       std::string("\x01\x02\x05\x06\x08\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1c\x1d\x1e\x1f"),
       "", 24},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc", 0},
      {"carriage return: CR LF and a lone CR become LF", "one\r\ntwo\rthree\r", "one\ntwo\nthree\n", 1},
      {"DEL", "a\x7f" "b", "ab", 1},
      {"C1: U+0080, NEL U+0085, CSI U+009B, U+009F", "a\xc2\x80" "b\xc2\x85" "c\xc2\x9b" "2J\xc2\x9f", "abc2J", 4},
      {"around C1: U+007E and U+00A0 stay", "~\xc2\xa0~", "~\xc2\xa0~", 0},
      {"emoji, right-to-left text, combining marks", "👋🏽 שלום e\xcc\x81", "👋🏽 שלום e\xcc\x81", 0},
      {"line and paragraph separators stay", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\xe2\x80\xa8" "b\xe2\x80\xa9", 0},
      {"zero-width joiner and U+FFFD itself stay", "👩\xe2\x80\x8d💻 \xef\xbf\xbd", "👩\xe2\x80\x8d💻 \xef\xbf\xbd", 0},
      // A lone byte 0x9B is CSI to a terminal that reads Latin-1.
      {"invalid UTF-8 becomes U+FFFD", "a\x9b" "b\xc2", "a\xef\xbf\xbd" "b\xef\xbf\xbd", 0},
  };
  for (const Case& c : cases) {
    const SafeText safe = without_control_chars(c.in);
    EXPECT_EQ(safe.text, c.out) << c.name;
    EXPECT_EQ(safe.dropped, c.dropped) << c.name;
  }
}

TEST(ForTerminal, CutsTheTrailingLineBreakOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"ls -la", "ls -la"},
      {"ls -la\n", "ls -la"},
      {"ls -la\n\n\n", "ls -la"},
      {"ls -la \n \t", "ls -la "},
      {"ends in a blank ", "ends in a blank "},
      {"ends in a tab\t", "ends in a tab\t"},
      {"two\nlines", "two\nlines"},
      {"two\nlines\n", "two\nlines"},
      {"\n", ""},
      {"", ""},
      // A line separator is no line break to a terminal.
      {"a\xe2\x80\xa8", "a\xe2\x80\xa8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(for_terminal(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace sayloom::paste
