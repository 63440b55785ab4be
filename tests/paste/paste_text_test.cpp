// paste_text and the other primitives against the fake desktop: the order of
// steps, what each failure returns, and what reaches the log.
#include "log/capture.hpp"
#include "paste/text_insertion.hpp"
#include "platform/fake/x11like/fake_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::paste {
namespace {

using platform::FocusedElement;
using platform::Key;
using platform::fake::FakeDesktop;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PasteTextTest : public ::testing::Test {
 protected:
  FakeDesktop desk;
  // Declared after desk, so the four desk members it is handed are already constructed when it is
  // built; members are initialised in declaration order.
  TextInsertion paste{desk.clipboard, desk.keyboard, desk.foreground, desk.accessibility};
  // Collects every log record for the test; the loops below call clear() per case so that each
  // case checks only its own lines.
  log::CaptureForTest capture;

  // Gives the default focused element the control type that the probe table below calls "edit", so
  // a plain paste logs uia_editable=true.
  void SetUp() override {
    FocusedElement edit;
    edit.control_type = 50004;
    desk.focused = edit;
  }

  // Keeps only the messages aimed at log::kPaste, in the order they were logged; records for other
  // targets, such as probe warnings, are left out.
  std::vector<std::string> paste_lines() const {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      if (r.target == log::kPaste) out.push_back(r.message);
    }
    return out;
  }
};

TEST_F(PasteTextTest, WritesClipboardBeforeAnyKeyAndSendsCtrlV) {
  // The text is 11 UTF-8 bytes: é takes two and the emoji four. The insert line counts 7, one per
  // scalar value.
  auto result = paste.paste_text("héllo 👋");

  ASSERT_TRUE(result.ok()) << result.error().long_form();
  EXPECT_FALSE(result->clipboard_only);
  EXPECT_EQ(desk.clipboard_text, "héllo 👋");
  // The clipboard is written before anything else, and the foreground and accessibility queries
  // run before the key session opens. Control is pressed around the click of v and released before
  // the session closes.
  EXPECT_THAT(desk.journal(), ElementsAre("clipboard.write héllo 👋", "foreground.query",
                                          "foreground.class", "a11y.focused", "keys.open", "keys.press Control",
                                          "keys.click v", "keys.release Control", "keys.close"));
  EXPECT_TRUE(desk.held_keys().empty());
  // Every scalar value counts once, the emoji included.
  EXPECT_THAT(paste_lines(),
              ElementsAre("paste insert: 7 chars",
                          "paste: Ctrl+V dispatched (proc=\"gedit\", uia_editable=true)"));
}

// Each path's last component matches the program's name under ASCII case folding. The paste still
// succeeds but stops right after the foreground query. Each case builds its own desk because the
// fixture's paste is tied to the fixture's desk.
TEST_F(PasteTextTest, OwnWindowInFrontLeavesTextOnClipboardOnly) {
  for (const char* path : {"/opt/sayloom/sayloom", "/usr/bin/SayLoom", "/x/SAYLOOM"}) {
    SCOPED_TRACE(path);
    FakeDesktop self_desk;
    self_desk.foreground_path = path;
    TextInsertion self_paste{self_desk.clipboard, self_desk.keyboard, self_desk.foreground,
                             self_desk.accessibility};
    // Drops the lines of the previous path so that ElementsAre sees only this case's two lines.
    capture.clear();

    auto result = self_paste.paste_text("abc");

    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->clipboard_only);
    EXPECT_EQ(self_desk.clipboard_text, "abc");
    // No key, no accessibility probe.
    EXPECT_THAT(self_desk.journal(), ElementsAre("clipboard.write abc", "foreground.query"));
    EXPECT_THAT(paste_lines(), ElementsAre("paste insert: 3 chars",
                                           "paste: foreground is self \u2014 clipboard only"));
  }
}

// is_own_executable takes a bare name and needs an exact match apart from ASCII letter case. An
// extension, a trailing blank, a last character outside ASCII, or the empty name all fail.
TEST_F(PasteTextTest, OnlyAsciiLettersAreFoldedWhenMatchingOwnName) {
  // A name that only matches with Unicode case folding is not the program.
  EXPECT_TRUE(is_own_executable("SAYLOOM"));
  EXPECT_FALSE(is_own_executable("sayloom.exe"));
  EXPECT_FALSE(is_own_executable("sayloom "));
  EXPECT_FALSE(is_own_executable("sayloo\xE1\xB8\xBF"));  // ḿ
  EXPECT_FALSE(is_own_executable(""));
}

// With no foreground path there is no name to compare, so the window is not taken for the program
// itself. Ctrl+V is sent and the name is logged as empty quotes.
TEST_F(PasteTextTest, NoForegroundNameStillPastesAndLogsEmptyQuotes) {
  desk.foreground_path.reset();
  auto result = paste.paste_text("x");
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->clipboard_only);
  EXPECT_EQ(paste_lines().back(), "paste: Ctrl+V dispatched (proc=\"\", uia_editable=true)");
}

// Only the last path component is logged, and its double quote and backslash are escaped, so
// we"ird\name appears as we\"ird\\name.
TEST_F(PasteTextTest, ProcNameIsLoggedInDebugForm) {
  desk.foreground_path = "/tmp/we\"ird\\name";
  ASSERT_TRUE(paste.paste_text("x").ok());
  EXPECT_EQ(paste_lines().back(),
            "paste: Ctrl+V dispatched (proc=\"we\\\"ird\\\\name\", uia_editable=true)");
}

// element is what the accessibility query yields, an element or an error. expected_warn is the one
// Warn message the case must log, or none.
struct ProbeCase {
  const char* name;
  Result<FocusedElement> element;
  bool expected_editable;
  std::optional<std::string> expected_warn;
};

// The control type may be unreadable (nullopt). value_pattern tells whether the element exposes a
// value pattern.
FocusedElement element_of(std::optional<std::int32_t> type, bool value_pattern) {
  FocusedElement e;
  e.control_type = type;
  e.has_value_pattern = value_pattern;
  return e;
}

// The three types named edit, text and document count as editable on their own, and the other
// types shown need a value pattern. A failed query logs one Warn, its context and message joined
// by ": ", and still reports editable as true.
TEST_F(PasteTextTest, ProbeResultOnlyReachesTheLogLine) {
  const std::vector<ProbeCase> cases = {
      {"edit", element_of(50004, false), true, std::nullopt},
      {"text", element_of(50020, false), true, std::nullopt},
      {"document", element_of(50030, false), true, std::nullopt},
      {"button without value", element_of(50000, false), false, std::nullopt},
      {"custom with value", element_of(50025, true), true, std::nullopt},
      {"unreadable type, no value", element_of(std::nullopt, false), false, std::nullopt},
      {"service unavailable", Error("no session bus").context("connect AT-SPI bus"), true,
       "connect AT-SPI bus: no session bus"},
      {"nothing focused", Error("nothing has the focus").context("find focused accessible"), true,
       "find focused accessible: nothing has the focus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop d;
    d.focused = c.element;
    TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
    capture.clear();

    auto result = p.paste_text("t");

    // The paste goes ahead whatever the probe says.
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->clipboard_only);
    // Five entries: open, press Control, click v, release Control, close.
    EXPECT_EQ(d.journal_with_prefix("keys.").size(), 5u);
    std::vector<std::string> warns;
    for (const auto& r : capture.records()) {
      if (r.level == log::Level::Warn) warns.push_back(r.message);
    }
    if (c.expected_warn) {
      EXPECT_THAT(warns, ElementsAre(*c.expected_warn));
    } else {
      EXPECT_THAT(warns, IsEmpty());
    }
    EXPECT_EQ(paste_lines().back(),
              fmt::format("paste: Ctrl+V dispatched (proc=\"gedit\", uia_editable={})",
                          c.expected_editable));
  }
}

// The clipboard failure ends the paste before the foreground is queried. The error gains "write
// clipboard" above the service's own chain, and only the insert line is logged.
TEST_F(PasteTextTest, ClipboardFailureSendsNoKey) {
  desk.fail_write = Error("cannot open display \":99\"").context("XOpenDisplay");

  auto result = paste.paste_text("abc");

  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().chain(),
              ElementsAre("write clipboard", "XOpenDisplay", "cannot open display \":99\""));
  EXPECT_THAT(desk.journal(), ElementsAre("clipboard.write abc"));
  EXPECT_THAT(paste_lines(), ElementsAre("paste insert: 3 chars"));
}

// inject arms one failure on a fresh desk. expected_keys is the full keys.* journal up to and
// including close.
struct KeyFailureCase {
  const char* name;
  void (*inject)(FakeDesktop&);
  std::vector<std::string> expected_chain;
  std::vector<std::string> expected_keys;
};

// Every failure is wrapped in "Ctrl+V", and each path that got past opening the session still
// closes it. A failed press leaves nothing down, so no release follows. A failed click, and even a
// failed explicit release, is followed by an auto-release of Control, so no key stays held. The
// step names ("press Ctrl", "click V", "release Ctrl") share one chain link with the inner
// message.
TEST_F(PasteTextTest, EachKeyFailureIsWrappedInCtrlVAndReleasesControl) {
  const std::vector<KeyFailureCase> cases = {
      {"session cannot be created",
       [](FakeDesktop& d) { d.fail_open_injection = Error("XTEST extension missing"); },
       {"Ctrl+V", "create key injection", "XTEST extension missing"},
       {"keys.open"}},
      {"press fails",
       [](FakeDesktop& d) { d.fail_press = Error("no key for Control"); },
       {"Ctrl+V", "press Ctrl: no key for Control"},
       {"keys.open", "keys.press Control", "keys.close"}},
      {"click fails",
       [](FakeDesktop& d) { d.fail_click = Error("no spare keycode"); },
       {"Ctrl+V", "click V: no spare keycode"},
       {"keys.open", "keys.press Control", "keys.click v", "keys.auto-release Control",
        "keys.close"}},
      {"release fails",
       [](FakeDesktop& d) { d.fail_release = Error("X error BadValue"); },
       {"Ctrl+V", "release Ctrl: X error BadValue"},
       {"keys.open", "keys.press Control", "keys.click v", "keys.release Control",
        "keys.auto-release Control", "keys.close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop d;
    c.inject(d);
    TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
    capture.clear();

    auto result = p.paste_text("abc");

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().chain(), c.expected_chain);
    EXPECT_EQ(d.journal_with_prefix("keys."), c.expected_keys);
    EXPECT_TRUE(d.held_keys().empty()) << "a key stayed down";
    // The text is on the clipboard already; no "dispatched" line.
    EXPECT_EQ(d.clipboard_text, "abc");
    EXPECT_THAT(paste_lines(), ElementsAre("paste insert: 3 chars"));
  }
}

// send_ctrl_c opens no session and presses nothing one key at a time. All four events go out as
// one batch, recorded as a single journal entry.
TEST_F(PasteTextTest, SendCtrlCSendsFourEventsInOneBatch) {
  ASSERT_TRUE(paste.send_ctrl_c().ok());
  EXPECT_THAT(desk.journal(), ElementsAre("keys.send Control down, C down, C up, Control up"));
}

// send_limit caps how many of the four events the desk accepts. The message reports the accepted
// count, for example "SendInput injected 3/4 events". The fixture's desk is reused, and each pass
// overwrites the limit.
TEST_F(PasteTextTest, SendCtrlCReportsShortInjection) {
  for (std::size_t limit : {0u, 1u, 3u}) {
    desk.send_limit = limit;
    auto result = paste.send_ctrl_c();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), fmt::format("SendInput injected {}/4 events", limit));
  }
}

// read returns nullopt for a clipboard never written and after clear, but "" after an empty write.
// A failed write returns the service's chain without the "write clipboard" context that paste_text
// adds.
TEST_F(PasteTextTest, ClipboardPrimitivesPassThrough) {
  EXPECT_EQ(paste.read_clipboard_text(), std::nullopt);
  ASSERT_TRUE(paste.write_clipboard_text("").ok());
  // An empty text is a text, not none.
  EXPECT_EQ(paste.read_clipboard_text(), std::optional<std::string>(""));
  paste.clear_clipboard();
  EXPECT_EQ(paste.read_clipboard_text(), std::nullopt);

  desk.fail_write = Error("refused").context("XSetSelectionOwner(CLIPBOARD)");
  auto failed = paste.write_clipboard_text("x");
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().chain(), ElementsAre("XSetSelectionOwner(CLIPBOARD)", "refused"));
  EXPECT_TRUE(paste_lines().empty()) << "primitives log nothing";
}

// The name is the text after the last '/', with spaces and dots kept. A path without '/' is its
// own name. A trailing '/', an empty path or no path at all gives nullopt.
TEST(ForegroundExeName, TakesTheLastPathComponent) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"/usr/bin/gedit", "gedit"}, {"/opt/Some App/Bin.X", "Bin.X"},
      {"plain", "plain"},          {"/usr/bin/", std::nullopt},
      {"", std::nullopt},          {std::nullopt, std::nullopt},
  };
  for (const auto& [path, name] : cases) {
    FakeDesktop d;
    d.foreground_path = path;
    TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
    EXPECT_EQ(p.foreground_exe_name(), name) << (path ? *path : "<none>");
  }
}

}  // namespace
}  // namespace sayloom::paste
