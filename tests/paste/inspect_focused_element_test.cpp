// inspect_focused_element: the editable rule and the selection markers.
#include "log/capture.hpp"
#include "paste/text_insertion.hpp"
#include "platform/fake/x11like/fake_desktop.hpp"

#include <gtest/gtest.h>

namespace sayloom::paste {
namespace {

using platform::FocusedElement;
using platform::fake::FakeDesktop;

// Each call uses a fresh FakeDesktop whose accessibility reports `element`, which is either an
// element or an error. It then runs TextInsertion's inspection over the fake's clipboard,
// keyboard, foreground and accessibility.
FocusInfo inspect(const Result<FocusedElement>& element) {
  FakeDesktop d;
  d.focused = element;
  TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
  return p.inspect_focused_element();
}

struct EditableCase {
  std::int32_t type;
  bool has_value;
  bool writable;
  bool editable;
};

TEST(EditableRule, Table) {
  // Worked row: type 50030 with a read-only value pattern is not editable, yet the same type with
  // no value pattern is. An unreadable type (-1) falls under "anything else".
  const std::vector<EditableCase> cases = {
      // Edit: always.
      {50004, false, false, true},
      {50004, true, false, true},
      {50004, true, true, true},
      // Document and Text: writable value, or no value pattern at all.
      {50030, false, false, true},
      {50030, true, false, false},
      {50030, true, true, true},
      {50020, false, false, true},
      {50020, true, false, false},
      {50020, true, true, true},
      // Anything else: only a writable value.
      {50000, false, false, false},
      {50000, true, false, false},
      {50000, true, true, true},
      {-1, false, false, false},
      {-1, true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_editable(c.type, c.has_value, c.writable), c.editable)
        << c.type << " value=" << c.has_value << " writable=" << c.writable;
  }
}

TEST(InspectFocusedElement, ValuePatternReadOnlyState) {
  struct Case {
    std::int32_t type;
    bool has_value;
    std::optional<bool> read_only;
    bool writable;
    bool editable;
  };
  // value_writable is true only when the value pattern exists and its read-only query answers
  // false. A failed query (nullopt) counts as not writable, so 50000 with it is not editable.
  const std::vector<Case> cases = {
      {50030, true, true, false, false},  // read-only document: not editable
      {50030, false, std::nullopt, false, true}, {50020, true, false, true, true},
      {50000, true, std::nullopt, false, false},  // read-only query failed
      {50000, true, false, true, true},
  };
  for (const auto& c : cases) {
    FocusedElement e;
    e.control_type = c.type;
    e.has_value_pattern = c.has_value;
    e.value_read_only = c.read_only;
    FocusInfo info = inspect(e);
    EXPECT_EQ(info.value_writable, c.writable) << debug_form(info);
    EXPECT_EQ(info.editable, c.editable) << debug_form(info);
    EXPECT_EQ(info.has_value_pattern, c.has_value);
    // None of these rows uses 50004, the only type these tests show with is_edit true.
    EXPECT_EQ(info.is_edit, false);
  }
}

// Where the accessibility service says an element takes no typed text (a
// selectable label, a read-only entry or text area), no type or pattern makes
// it editable; where it says nothing, the rule above decides.
TEST(InspectFocusedElement, TheServicesWordOnTypedTextWins) {
  struct Case {
    const char* name;
    std::int32_t type;
    bool has_value;
    std::optional<bool> read_only;
    std::optional<bool> takes_text;
    bool editable;
  };
  // takes_text false overrides every other field, even type 50004. With nullopt the type rule
  // decides, so "no word: edit" stays editable although its value is read-only.
  const std::vector<Case> cases = {
      {"selectable label", 50020, false, std::nullopt, false, false},
      {"read-only entry", 50004, true, true, false, false},
      {"read-only text area", 50030, true, true, false, false},
      {"page without a field", 50030, false, std::nullopt, false, false},
      {"entry", 50004, true, false, true, true},
      {"text area", 50030, true, false, true, true},
      {"no word: label", 50020, false, std::nullopt, std::nullopt, true},
      {"no word: edit", 50004, true, true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    FocusedElement e;
    e.control_type = c.type;
    e.has_value_pattern = c.has_value;
    e.value_read_only = c.read_only;
    e.takes_text = c.takes_text;
    // A text pattern and a selection are set on every row, so the selected text is reported
    // whether or not the element is editable.
    e.has_text_pattern = true;
    e.first_selection = std::optional<std::string>("the quick brown fox");
    FocusInfo info = inspect(e);
    EXPECT_EQ(info.editable, c.editable) << c.name << ": " << debug_form(info);
    EXPECT_EQ(info.selected_text, "the quick brown fox") << c.name;
  }
}

TEST(InspectFocusedElement, FailureGivesTheEmptyFocusInfo) {
  log::CaptureForTest capture;
  FocusInfo info = inspect(Error("no session bus").context("connect AT-SPI bus"));
  EXPECT_EQ(info, empty_focus_info());
  // -1 marks an unknown length or type, distinct from 0, which means no selected text.
  EXPECT_EQ(info.selection_len, -1);
  EXPECT_EQ(info.control_type, -1);
  EXPECT_FALSE(info.editable || info.is_edit || info.has_text_pattern || info.has_value_pattern);
  EXPECT_TRUE(capture.records().empty()) << "inspect logs nothing";
}

TEST(InspectFocusedElement, UnreadableControlTypeIsMinusOne) {
  FocusedElement e;
  // A missing control type becomes -1, which is not 50004 and has no value pattern, so the element
  // is not editable.
  e.control_type = std::nullopt;
  FocusInfo info = inspect(e);
  EXPECT_EQ(info.control_type, -1);
  EXPECT_FALSE(info.is_edit);
  EXPECT_FALSE(info.editable);
}

struct SelectionCase {
  const char* name;
  bool has_text;
  Result<std::optional<std::string>> selection;
  std::optional<std::string> text;
  std::int64_t len;
};

TEST(InspectFocusedElement, SelectionLengths) {
  // No text pattern or a failed query gives -1, and an absent, empty or blank range gives 0 with
  // no text. Blank includes the no-break and ideographic spaces. Trimming "  héllo wörld\n" leaves
  // 11 characters, though they take 13 UTF-8 bytes. "👋𝄞a" gives 3, where UTF-16 units would give
  // 5.
  const std::vector<SelectionCase> cases = {
      {"no text pattern", false, std::optional<std::string>("ignored"), std::nullopt, -1},
      {"no selection range", true, std::optional<std::string>{}, std::nullopt, 0},
      {"empty range", true, std::optional<std::string>(""), std::nullopt, 0},
      {"blank selection", true, std::optional<std::string>(" \t\n\u00a0\u3000 "), std::nullopt, 0},
      {"query fails", true, Error("timed out").context("GetSelection"), std::nullopt, -1},
      {"trimmed", true, std::optional<std::string>("  héllo wörld\n"), "héllo wörld", 11},
      // Characters outside the Basic Multilingual Plane count once each.
      {"non-BMP", true, std::optional<std::string>("👋𝄞a"), "👋𝄞a", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FocusedElement e;
    // Type 50004 keeps is_edit and editable true on every row, so only the selection fields vary.
    e.control_type = 50004;
    e.has_text_pattern = c.has_text;
    e.first_selection = c.selection;
    FocusInfo info = inspect(e);
    EXPECT_EQ(info.has_text_pattern, c.has_text);
    EXPECT_EQ(info.selected_text, c.text);
    EXPECT_EQ(info.selection_len, c.len);
    EXPECT_TRUE(info.is_edit);
    EXPECT_TRUE(info.editable);
  }
}

TEST(InspectFocusedElement, AsksForTheSelection) {
  FakeDesktop d;
  TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
  (void)p.inspect_focused_element();
  // The focused element and its selection come from one combined query, and nothing else touches
  // the desktop.
  EXPECT_EQ(d.journal(), std::vector<std::string>{"a11y.focused+selection"});
}

}  // namespace
}  // namespace sayloom::paste
