/*
 * Tests parse_hotkey, which turns text such as "Control+Alt+P" into modifier bits, a key index
 * into kKeyNames and an id built from both, along with the exact messages it gives when it
 * refuses. Also checks key_code's exact name lookup and push_to_talk_key's table of key values. It
 * further checks that only parse_dictation_hotkey, and only on success, writes the shared atomic
 * hold_key, which tests set and reset themselves because it outlives each test.
 */
#include "hotkey/hotkey_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "core/case_name.hpp"

namespace sayloom::hotkey {
namespace {

// One accepted text with its expected modifier bits, key name (compared through kKeyNames) and id.
struct ParseCase {
  std::string text;
  std::uint32_t modifiers;
  const char* key_name;
  std::uint32_t id;
};

class ParseHotkeyAccepts : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseHotkeyAccepts, ModifiersKeyAndId) {
  const auto& c = GetParam();
  auto r = parse_hotkey(c.text);
  ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
  EXPECT_EQ(r->modifiers, c.modifiers) << c.text;
  EXPECT_EQ(kKeyNames[r->key], c.key_name) << c.text;
  EXPECT_EQ(r->id, c.id) << c.text;
  // The id keeps the modifiers above bit 16 and the key below, so Control+Space gives 0x0008 << 16
  // | 62 = 0x8003E.
  EXPECT_EQ(r->id, (r->modifiers << 16) | r->key);
}

// Modifier words ignore case and have aliases (ctrl; Win, Cmd and Meta for Super). Repeats
// collapse, and blanks around parts, Unicode ones included, are dropped. A single letter means
// KeyX, and with several keys the last wins (Control+A+B gives KeyB). Key names match exactly
// apart from the case of their first letter, so "arrowUp" and "space" pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHotkeyAccepts,
    testing::Values(
        ParseCase{"Control+Space", 0x0008, "Space", 0x8003E},
        ParseCase{"ctrl+space", 0x0008, "Space", 0x8003E},
        ParseCase{"control+Space", 0x0008, "Space", 0x8003E},
        ParseCase{"CONTROL+Space", 0x0008, "Space", 0x8003E},
        ParseCase{"  Control \t+ Space\n", 0x0008, "Space", 0x8003E},
        ParseCase{"\xE3\x80\x80"
                  "Control+Space\xC2\xA0",
                  0x0008, "Space", 0x8003E},  // Unicode blanks
        ParseCase{"Control+Alt+P", 0x0009, "KeyP", 0x90022},
        ParseCase{"ctrl+alt+p", 0x0009, "KeyP", 0x90022},
        ParseCase{"Alt+Control+KeyP", 0x0009, "KeyP", 0x90022},
        ParseCase{"Super+F5", 0x2000, "F5", 0x200000A4},
        ParseCase{"Win+K", 0x2000, "KeyK", 0x2000001D},
        ParseCase{"Cmd+K", 0x2000, "KeyK", 0x2000001D},
        ParseCase{"Meta+K", 0x2000, "KeyK", 0x2000001D},
        ParseCase{"sUpEr+K", 0x2000, "KeyK", 0x2000001D},
        ParseCase{"Shift+Tab", 0x0200, "Tab", 0x200003F},
        ParseCase{"Ctrl+Ctrl+Shift+Alt+Win+Enter", 0x2209, "Enter", 0x22090039},
        ParseCase{"F5", 0, "F5", 164}, ParseCase{"Space", 0, "Space", 62},
        ParseCase{"space", 0, "Space", 62}, ParseCase{"f5", 0, "F5", 164},
        ParseCase{"Control+arrowUp", 0x0008, "ArrowUp", 0x80052},
        ParseCase{"Control+keyA", 0x0008, "KeyA", 0x80013},
        ParseCase{"Control+a", 0x0008, "KeyA", 0x80013},
        ParseCase{"Control+A", 0x0008, "KeyA", 0x80013},
        ParseCase{"Control+Digit1", 0x0008, "Digit1", 0x80006},
        ParseCase{"Control+A+B", 0x0008, "KeyB", 0x80014},
        ParseCase{"Control+Escape", 0x0008, "Escape", 0x80072},
        ParseCase{"Control+NumpadAdd", 0x0008, "NumpadAdd", 0x8005E},
        ParseCase{"Control+ShiftLeft", 0x0008, "ShiftLeft", 0x8003C},
        ParseCase{"Control+\xC4\xB1nsert", 0x0008, "Insert", 0x8004C},  // dotless i raises to I
        ParseCase{"Control+\xC5\xBFpace", 0x0008, "Space", 0x8003E},    // long s raises to S
        ParseCase{"Alt+ZoomToggle", 0x0001, "ZoomToggle", 0x100D6}),
    test::named_by(&ParseCase::text));

// One refused text with the exact error message it must produce.
struct ErrorCase {
  std::string text;
  std::string message;
};

class ParseHotkeyRefuses : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseHotkeyRefuses, ExactMessage) {
  auto r = parse_hotkey(GetParam().text);
  ASSERT_FALSE(r.ok()) << GetParam().text;
  EXPECT_EQ(r.error().message(), GetParam().message);
}

// Modifiers alone give "missing key code". An empty part, a bare digit, punctuation, a wrong-case
// name or an unknown alias gives "unknown key", quoting the part with quotes, backslashes and tabs
// escaped and an invalid byte written as \x hex.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHotkeyRefuses,
    testing::Values(
        ErrorCase{"Control", "missing key code in \"Control\""},
        ErrorCase{"Super", "missing key code in \"Super\""},
        ErrorCase{"Control+Super", "missing key code in \"Control+Super\""},
        ErrorCase{"Control+Alt", "missing key code in \"Control+Alt\""},
        ErrorCase{" ctrl + shift ", "missing key code in \" ctrl + shift \""},
        ErrorCase{"", "unknown key \"\""}, ErrorCase{"Control+", "unknown key \"\""},
        ErrorCase{"Control++P", "unknown key \"\""}, ErrorCase{"Control+ +P", "unknown key \"\""},
        ErrorCase{"Control+1", "unknown key \"1\""}, ErrorCase{"Control+;", "unknown key \";\""},
        ErrorCase{"Control+SPACE", "unknown key \"SPACE\""},
        ErrorCase{"Control+arrowup", "unknown key \"arrowup\""},
        ErrorCase{"Control+Esc", "unknown key \"Esc\""},
        ErrorCase{"AltGr+P", "unknown key \"AltGr\""}, ErrorCase{"Ctl+P", "unknown key \"Ctl\""},
        ErrorCase{"Option+P", "unknown key \"Option\""},
        ErrorCase{"Control+ Bad Key +Nope", "unknown key \"Bad Key\""},  // stops at the first
        ErrorCase{"Control+\"q\\", "unknown key \"\\\"q\\\\\""},
        ErrorCase{"Control+a\tb", "unknown key \"a\\tb\""},
        ErrorCase{"Control+\xC3\xA9", "unknown key \"\xC3\xA9\""},
        ErrorCase{"Control+\xFF", "unknown key \"\\xff\""}),
    test::named_by(&ErrorCase::text));

// The table holds 215 names; each one except Super must parse after "Control+" to its own index,
// and key_code must agree with that index.
TEST(KeyNames, EveryNameParsesToItsPosition) {
  ASSERT_EQ(kKeyNames.size(), 215u);
  for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
    const std::string name(kKeyNames[i]);
    auto r = parse_hotkey("Control+" + name);
    if (name == "Super") {
      // A modifier word is never a key.
      EXPECT_FALSE(r.ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_EQ(r->key, i) << name;
    EXPECT_EQ(key_code(name), i);
  }
}

// Fixed positions across the table catch a name inserted or moved, which would shift the key part
// of every id after it.
TEST(KeyNames, Anchors) {
  const std::pair<const char*, int> anchors[] = {
      {"Backquote", 0}, {"Digit0", 5},  {"KeyA", 19},      {"Enter", 57},      {"Space", 62},
      {"Tab", 63},      {"Delete", 72}, {"ArrowDown", 79}, {"Numpad0", 84},    {"Escape", 114},
      {"Pause", 119},   {"F1", 160},    {"F35", 194},      {"ZoomToggle", 214}};
  for (auto [name, code] : anchors) EXPECT_EQ(key_code(name), code) << name;
  EXPECT_EQ(key_code("space"), std::nullopt) << "key_code matches exactly";
}

// Names missing from the expected map must give 0, so the mapping is checked both ways. Digits,
// letters and F1..F16 are filled in by arithmetic: KeyC is 0x41 + 2 = 0x43 and F16 is 0x70 + 15 =
// 0x7F.
TEST(PushToTalk, MapOfEveryKey) {
  std::map<std::string, std::uint16_t> expected = {
      {"Backspace", 0x08},  {"Tab", 0x09},       {"Enter", 0x0D},     {"Pause", 0x13},
      {"Escape", 0x1B},     {"Space", 0x20},     {"PageUp", 0x21},    {"PageDown", 0x22},
      {"End", 0x23},        {"Home", 0x24},      {"ArrowLeft", 0x25}, {"ArrowUp", 0x26},
      {"ArrowRight", 0x27}, {"ArrowDown", 0x28}, {"Insert", 0x2D},    {"Delete", 0x2E}};
  for (int d = 0; d <= 9; ++d) expected["Digit" + std::to_string(d)] = 0x30 + d;
  for (char c = 'A'; c <= 'Z'; ++c) expected[std::string("Key") + c] = 0x41 + (c - 'A');
  for (int f = 1; f <= 16; ++f) expected["F" + std::to_string(f)] = 0x70 + f - 1;
  std::size_t mapped = 0;
  for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
    const std::string name(kKeyNames[i]);
    auto it = expected.find(name);
    const std::uint16_t want = it == expected.end() ? 0 : it->second;
    EXPECT_EQ(push_to_talk_key(static_cast<std::uint8_t>(i)), want) << name;
    mapped += want != 0;
  }
  // Only names with a nonzero expectation are counted, so equality with the map's size proves
  // every expected name is present in kKeyNames.
  EXPECT_EQ(mapped, expected.size());
  // Index 255 lies past all 215 names and must give 0.
  EXPECT_EQ(push_to_talk_key(255), 0);
}

class HoldKey : public testing::Test {
 protected:
  // 0x1234 is a marker: if it survives, a call did not write hold_key; TearDown puts 0 back for
  // later tests.
  void SetUp() override { hold_key.store(0x1234); }
  void TearDown() override { hold_key.store(0); }
};

TEST_F(HoldKey, DictationParseStoresThePushToTalkKey) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"Control+Space", 0x20}, {"Control+F17", 0},         {"Control+Numpad1", 0},
      {"Control+Minus", 0},    {"Alt+F16", 0x7F},          {"Shift+Digit9", 0x39},
      {"Control+z", 0x5A},     {"Control+ArrowDown", 0x28}};
  for (auto [text, vk] : cases) {
    // Resetting the marker for each case shows that a key with no push-to-talk value (F17,
    // Numpad1, Minus) really writes 0 rather than leaving the earlier value.
    hold_key.store(0x1234);
    auto r = parse_dictation_hotkey(text);
    ASSERT_TRUE(r.ok()) << text;
    // The parse result is the same as parse_hotkey's; only the store differs, and modifiers do not
    // change it, as Alt+F16 stores 0x7F.
    EXPECT_EQ(*r, *parse_hotkey(text)) << text;
    EXPECT_EQ(hold_key.load(), vk) << text;
  }
}

TEST_F(HoldKey, FailedParseLeavesItUnchanged) {
  for (const char* text : {"Control", "Control+1", "", "Control+Esc"}) {
    auto r = parse_dictation_hotkey(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), parse_hotkey(text).error().message());
    // A failed parse leaves the marker in place and gives exactly parse_hotkey's message.
    EXPECT_EQ(hold_key.load(), 0x1234) << text;
  }
}

TEST(ParseHotkey, HasNoSideEffectOnHoldKey) {
  hold_key.store(7);
  ASSERT_TRUE(parse_hotkey("Control+Space").ok());
  EXPECT_EQ(hold_key.load(), 7);
  // Reset by hand because a plain TEST has no fixture TearDown.
  hold_key.store(0);
}

TEST(ParseHotkey, HostileInputNeverCrashes) {
  // A million '+' means a million empty parts. Together with NUL bytes, a 100,000-character key
  // and a truncated four-byte sequence, each must end in an error.
  EXPECT_FALSE(parse_hotkey(std::string(1'000'000, '+')).ok());
  EXPECT_FALSE(parse_hotkey(std::string("\0\0", 2)).ok());
  auto long_key = parse_hotkey("Control+" + std::string(100'000, 'x'));
  ASSERT_FALSE(long_key.ok());
  EXPECT_EQ(parse_hotkey("\xF0\x9F").ok(), false);
}

}  // namespace
}  // namespace sayloom::hotkey
