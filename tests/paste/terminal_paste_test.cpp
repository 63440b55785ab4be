// Pasting into terminal emulators against the fake desktop: which keys a
// window gets, what is put in PRIMARY, that no Ctrl+V (the literal-next key)
// reaches a terminal, and that the log says which keys went out.
#include "log/capture.hpp"
#include "paste/paste_keys.hpp"
#include "paste/text_insertion.hpp"
#include "platform/fake/x11like/fake_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::paste {
namespace {

using platform::FocusedElement;
using platform::WindowClass;
using platform::fake::FakeDesktop;
using ::testing::ElementsAre;

// terminal is the accessible terminal role, which paste_keys_for falls back on when neither the
// class nor the executable names a terminal.
FocusedElement focus(std::int32_t control_type, bool terminal) {
  FocusedElement e;
  e.control_type = control_type;
  e.terminal = terminal;
  return e;
}

// The cases show the order of the decision. A window instance, class or executable that names a
// terminal picks that terminal's keys. Otherwise the terminal role gives Ctrl+Shift+V, and
// anything else gets Ctrl+V. Names must match whole: "xterm-notes" and "stnotes" are not
// terminals. The class decides over the role, so xterm keeps Shift+Insert even with the role set.
TEST(PasteKeysFor, TheWindowClassOrExecutableDecidesThenTheAccessibleRole) {
  struct Case {
    const char* name;
    std::optional<WindowClass> window_class;
    const char* exe;
    bool terminal_role;
    PasteKeys expected;
  };
  const Case cases[] = {
      {"xterm", WindowClass{"xterm", "XTerm"}, "xterm", false, PasteKeys::kShiftInsert},
      {"uxterm", WindowClass{"uxterm", "UXTerm"}, "xterm", false, PasteKeys::kShiftInsert},
      {"urxvt", WindowClass{"urxvt", "URxvt"}, "urxvt", false, PasteKeys::kShiftInsert},
      {"st", WindowClass{"st-256color", "st-256color"}, "st", false, PasteKeys::kShiftInsert},
      // xterm -name renames the instance; the class still tells.
      {"renamed xterm", WindowClass{"editor", "XTerm"}, "xterm", false, PasteKeys::kShiftInsert},
      // xterm -class Scratch -name scratch: only the executable tells.
      {"xterm with its class and name changed", WindowClass{"scratch", "Scratch"}, "xterm", false,
       PasteKeys::kShiftInsert},
      {"st under its Debian name, class changed", WindowClass{"notes", "Notes"}, "stterm", false,
       PasteKeys::kShiftInsert},
      {"kitty --class", WindowClass{"scratch", "Scratch"}, "kitty", false, PasteKeys::kCtrlShiftV},
      {"xterm without a class", std::nullopt, "xterm", false, PasteKeys::kShiftInsert},
      {"xfce4-terminal", WindowClass{"xfce4-terminal", "Xfce4-terminal"}, "xfce4-terminal", false,
       PasteKeys::kCtrlShiftV},
      {"gnome-terminal", WindowClass{"gnome-terminal-server", "Gnome-terminal"}, "gnome-terminal-server", false,
       PasteKeys::kCtrlShiftV},
      {"konsole", WindowClass{"konsole", "konsole"}, "konsole", false, PasteKeys::kCtrlShiftV},
      {"kitty", WindowClass{"kitty", "kitty"}, "kitty", false, PasteKeys::kCtrlShiftV},
      {"alacritty", WindowClass{"Alacritty", "Alacritty"}, "alacritty", false, PasteKeys::kCtrlShiftV},
      // A class the list does not know, whose instance it does.
      {"instance only", WindowClass{"xfce4-terminal", "Custom"}, "", false, PasteKeys::kCtrlShiftV},
      // The list wins over the role: xterm has no accessible, but were it
      // given the role, Ctrl+Shift+V would still be its literal-next key.
      {"xterm with the role", WindowClass{"xterm", "XTerm"}, "xterm", true, PasteKeys::kShiftInsert},
      // An unknown VTE terminal is told by its role.
      {"unknown terminal", WindowClass{"myterm", "Myterm"}, "myterm", true, PasteKeys::kCtrlShiftV},
      {"no class, terminal role", std::nullopt, "", true, PasteKeys::kCtrlShiftV},
      {"gedit", WindowClass{"gedit", "Gedit"}, "gedit", false, PasteKeys::kCtrlV},
      // A class that names a terminal wins over an executable that does not
      // (a wrapper); an unknown executable leaves an unknown class alone.
      {"a name that only contains a terminal's", WindowClass{"xterm-notes", "XTermNotes"}, "xterm-notes", false,
       PasteKeys::kCtrlV},
      {"an executable that only contains a terminal's", WindowClass{"notes", "Notes"}, "stnotes", false,
       PasteKeys::kCtrlV},
      {"empty class", WindowClass{"", ""}, "", false, PasteKeys::kCtrlV},
      {"no class", std::nullopt, "", false, PasteKeys::kCtrlV},
  };
  for (const Case& c : cases) {
    // Both sides go through paste_keys_name, so the comparison, and any failure message, is in
    // terms of key names.
    EXPECT_EQ(paste_keys_name(paste_keys_for(c.window_class, c.exe, c.terminal_role)), paste_keys_name(c.expected))
        << c.name;
  }
  // Shift+Insert pastes from PRIMARY and Ctrl+Shift+V does not; Ctrl+V is not counted as a
  // terminal's keys.
  EXPECT_TRUE(pastes_primary(PasteKeys::kShiftInsert));
  EXPECT_FALSE(pastes_primary(PasteKeys::kCtrlShiftV));
  EXPECT_FALSE(is_terminal(PasteKeys::kCtrlV));
}

// Unlike PasteTextTest there is no SetUp, so every test sets the foreground path, class and
// focused element on its own desk.
class TerminalPaste : public ::testing::Test {
 protected:
  FakeDesktop desk;
  TextInsertion paste{desk.clipboard, desk.keyboard, desk.foreground, desk.accessibility};
  log::CaptureForTest capture;

  std::vector<std::string> paste_lines() const {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      if (r.target == log::kPaste) out.push_back(r.message);
    }
    return out;
  }
};

// For the PRIMARY terminal, the accessibility probe is skipped because the class already decides.
// The user's PRIMARY is read before the text goes there, and after the keys the code waits for
// PRIMARY to be taken. The desk starts with no PRIMARY, so it is cleared. xfce4-terminal is also
// known by class and skips the probe, while myterm needs a11y.focused before its keys. Terminal
// lines log the class instead of uia_editable.
TEST_F(TerminalPaste, EachKindOfWindowGetsItsOwnKeysAndTheLogNamesThem) {
  struct Case {
    const char* name;
    const char* path;
    std::optional<WindowClass> window_class;
    FocusedElement focused;
    std::vector<std::string> journal;
    std::optional<std::string> primary;
    std::string line;
  };
  const Case cases[] = {
      {"xterm: PRIMARY and Shift+Insert, no accessibility probe",
       "/usr/bin/xterm",
       WindowClass{"xterm", "XTerm"},
       focus(50030, false),
       {"clipboard.write dictated", "foreground.query", "foreground.class", "primary.read", "primary.write dictated",
        "keys.open", "keys.press Shift", "keys.click Insert", "keys.release Shift", "keys.close",
        "primary.wait-taken", "primary.clear"},
       std::nullopt,
       "paste: Shift+Insert dispatched to a terminal (proc=\"xterm\", class=\"XTerm\")"},
      {"xfce4-terminal: Ctrl+Shift+V, PRIMARY untouched",
       "/usr/bin/xfce4-terminal",
       WindowClass{"xfce4-terminal", "Xfce4-terminal"},
       focus(50030, true),
       {"clipboard.write dictated", "foreground.query", "foreground.class", "keys.open", "keys.press Control",
        "keys.press Shift", "keys.click v", "keys.release Shift", "keys.release Control", "keys.close"},
       std::nullopt,
       "paste: Ctrl+Shift+V dispatched to a terminal (proc=\"xfce4-terminal\", class=\"Xfce4-terminal\")"},
      {"a terminal known only by its accessible role",
       "/usr/bin/myterm",
       WindowClass{"myterm", "Myterm"},
       focus(50030, true),
       {"clipboard.write dictated", "foreground.query", "foreground.class", "a11y.focused", "keys.open",
        "keys.press Control", "keys.press Shift", "keys.click v", "keys.release Shift", "keys.release Control",
        "keys.close"},
       std::nullopt,
       "paste: Ctrl+Shift+V dispatched to a terminal (proc=\"myterm\", class=\"Myterm\")"},
      {"any other window: Ctrl+V",
       "/usr/bin/gedit",
       WindowClass{"gedit", "Gedit"},
       focus(50004, false),
       {"clipboard.write dictated", "foreground.query", "foreground.class", "a11y.focused", "keys.open",
        "keys.press Control", "keys.click v", "keys.release Control", "keys.close"},
       std::nullopt,
       "paste: Ctrl+V dispatched (proc=\"gedit\", uia_editable=true)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop d;
    d.foreground_path = c.path;
    d.foreground_class = c.window_class;
    d.focused = c.focused;
    TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
    capture.clear();

    auto result = p.paste_text("dictated");

    ASSERT_TRUE(result.ok()) << result.error().long_form();
    EXPECT_FALSE(result->clipboard_only);
    // Ties paste_text's choice to paste_keys_for, given the same class, the file name of the path
    // and the focused element's role.
    EXPECT_EQ(paste_keys_name(result->keys), paste_keys_name(paste_keys_for(c.window_class, file_name_of(c.path).value_or(""), c.focused.terminal)));
    EXPECT_EQ(d.journal(), c.journal);
    EXPECT_EQ(d.clipboard_text, "dictated");
    EXPECT_EQ(d.primary_text, c.primary);
    EXPECT_TRUE(d.held_keys().empty());
    // 8 is the length of "dictated".
    EXPECT_THAT(paste_lines(), ElementsAre("paste insert: 8 chars", c.line));
  }
}

// A terminal that pastes PRIMARY takes the text from there: the user's own
// selection goes back once the terminal has taken it, not before (it would
// paste the user's selection instead), and not at all when it never asks.
TEST_F(TerminalPaste, TheUsersPrimaryGoesBackOnceTheTerminalHasTakenTheText) {
  // users_primary is PRIMARY before the paste. terminal_asks sets whether the desk reports PRIMARY
  // as taken. primary_journal is the expected run of primary.* entries.
  struct Case {
    const char* name;
    std::optional<std::string> users_primary;
    bool terminal_asks;
    bool insert_fails;
    std::vector<std::string> primary_journal;
    std::optional<std::string> primary_after;
  };
  const Case cases[] = {
      {"a selection of the user's", "ls -la /tmp", true, false,
       {"primary.read", "primary.write dictated", "primary.wait-taken", "primary.write ls -la /tmp"}, "ls -la /tmp"},
      {"no selection: nobody holds PRIMARY afterwards", std::nullopt, true, false,
       {"primary.read", "primary.write dictated", "primary.wait-taken", "primary.clear"}, std::nullopt},
      {"the terminal never asks: the text stays", "ls -la /tmp", false, false,
       {"primary.read", "primary.write dictated", "primary.wait-taken"}, "dictated"},
      {"the keys fail: back at once", "ls -la /tmp", true, true,
       {"primary.read", "primary.write dictated", "primary.write ls -la /tmp"}, "ls -la /tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop d;
    d.foreground_path = "/usr/bin/xterm";
    d.foreground_class = WindowClass{"xterm", "XTerm"};
    d.primary_text = c.users_primary;
    d.primary_taken = c.terminal_asks;
    // The click fails, so paste_text returns an error. The user's selection is written back at
    // once, with no wait-taken step.
    if (c.insert_fails) d.fail_click = Error("no Insert key");
    TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
    capture.clear();

    auto result = p.paste_text("dictated");

    // When the terminal never asks, the wait ends with "dictated" still in PRIMARY, and a paste
    // line containing "did not ask" is logged. No other case logs that line.
    EXPECT_EQ(result.ok(), !c.insert_fails);
    EXPECT_EQ(d.journal_with_prefix("primary."), c.primary_journal);
    EXPECT_EQ(d.primary_text, c.primary_after);
    EXPECT_EQ(d.clipboard_text, "dictated");
    const std::vector<std::string> lines = paste_lines();
    const bool warned = std::any_of(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.find("did not ask") != std::string::npos; });
    EXPECT_EQ(warned, !c.terminal_asks);
  }
}

// These desks keep their default foreground path, so the class alone picks the terminal keys.
TEST_F(TerminalPaste, FailuresNameTheTerminalKeysAndLeaveNoKeyDown) {
  struct Case {
    const char* name;
    WindowClass window_class;
    void (*inject)(FakeDesktop&);
    std::vector<std::string> chain;
    std::vector<std::string> keys;
  };
  // A failed PRIMARY write stops before any key session and adds "write primary selection" to the
  // chain. Key failures are wrapped in the name of the chosen keys. When the click of v fails,
  // Control and then Shift are auto-released, in the order they were pressed.
  const Case cases[] = {
      {"PRIMARY cannot be taken: no key at all",
       {"xterm", "XTerm"},
       [](FakeDesktop& d) { d.fail_write_primary = Error("refused").context("XSetSelectionOwner"); },
       {"write primary selection", "XSetSelectionOwner", "refused"},
       {}},
      {"Shift cannot be pressed",
       {"urxvt", "URxvt"},
       [](FakeDesktop& d) { d.fail_press = Error("no Shift key"); },
       {"Shift+Insert", "press Shift: no Shift key"},
       {"keys.open", "keys.press Shift", "keys.close"}},
      {"Insert cannot be clicked",
       {"xterm", "XTerm"},
       [](FakeDesktop& d) { d.fail_click = Error("no Insert key"); },
       {"Shift+Insert", "click Insert: no Insert key"},
       {"keys.open", "keys.press Shift", "keys.click Insert", "keys.auto-release Shift", "keys.close"}},
      {"V cannot be clicked",
       {"xfce4-terminal", "Xfce4-terminal"},
       [](FakeDesktop& d) { d.fail_click = Error("no spare keycode"); },
       {"Ctrl+Shift+V", "click V: no spare keycode"},
       {"keys.open", "keys.press Control", "keys.press Shift", "keys.click v", "keys.auto-release Control",
        "keys.auto-release Shift", "keys.close"}},
      {"the session cannot be opened",
       {"konsole", "konsole"},
       [](FakeDesktop& d) { d.fail_open_injection = Error("XTEST extension missing"); },
       {"Ctrl+Shift+V", "create key injection", "XTEST extension missing"},
       {"keys.open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop d;
    d.foreground_class = c.window_class;
    c.inject(d);
    TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
    capture.clear();

    auto result = p.paste_text("abc");

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().chain(), c.chain);
    EXPECT_EQ(d.journal_with_prefix("keys."), c.keys);
    EXPECT_TRUE(d.held_keys().empty()) << "a key stayed down";
    EXPECT_THAT(paste_lines(), ElementsAre("paste insert: 3 chars"));  // nothing "dispatched"
  }
}

// A reply holding control characters: none reaches any target, the words
// do; a terminal gets no trailing line break (the user presses Enter).
TEST_F(TerminalPaste, ControlCharactersReachNoTargetAndATerminalGetsNoTrailingLineBreak) {
  struct Case {
    const char* name;
    const char* path;
    std::optional<WindowClass> window_class;
    const char* text;
    std::string pasted;              // clipboard (and PRIMARY when pasted from there)
    std::vector<std::string> lines;  // after "paste insert"
  };
  const std::string dropped4 = "paste: 4 control characters dropped from the text";
  const std::string no_enter = "paste: the trailing line break is not sent to a terminal";
  const std::string xterm_line = "paste: Shift+Insert dispatched to a terminal (proc=\"xterm\", class=\"XTerm\")";
  const std::string kitty_line = "paste: Ctrl+Shift+V dispatched to a terminal (proc=\"kitty\", class=\"kitty\")";
  const std::string gedit_line = "paste: Ctrl+V dispatched (proc=\"gedit\", uia_editable=true)";
  // The shared text holds four dropped characters: ESC, Ctrl+C, Ctrl+D and BEL. The "[201~" after
  // ESC survives as plain text. Terminals also lose the final line break, which a text field and
  // the program itself keep. "ls\tdone\n\n" keeps its tab, loses both line breaks and logs no drop
  // line.
  const Case cases[] = {
      {"xterm", "/usr/bin/xterm", WindowClass{"xterm", "XTerm"}, "one\x1b[201~ two\x03 three\x04\x07\n",
       "one[201~ two three", {dropped4, no_enter, xterm_line}},
      {"kitty", "/usr/bin/kitty", WindowClass{"kitty", "kitty"}, "one\x1b[201~ two\x03 three\x04\x07\n",
       "one[201~ two three", {dropped4, no_enter, kitty_line}},
      {"a text field keeps the line break", "/usr/bin/gedit", WindowClass{"gedit", "Gedit"},
       "one\x1b[201~ two\x03 three\x04\x07\n", "one[201~ two three\n", {dropped4, gedit_line}},
      {"the program itself", "/opt/sayloom/sayloom", WindowClass{"sayloom", "Sayloom"},
       "one\x1b[201~ two\x03 three\x04\x07\n", "one[201~ two three\n",
       {dropped4, "paste: foreground is self \u2014 clipboard only"}},
      {"a clean text into a terminal", "/usr/bin/xterm", WindowClass{"xterm", "XTerm"}, "ls\tdone\n\n",
       "ls\tdone", {no_enter, xterm_line}},
      {"a line break inside stays", "/usr/bin/xterm", WindowClass{"xterm", "XTerm"}, "one\ntwo",
       "one\ntwo", {xterm_line}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop d;
    d.foreground_path = c.path;
    d.foreground_class = c.window_class;
    // A non-terminal focused element, so that the window class or executable alone decides the
    // keys.
    d.focused = focus(50004, false);
    TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
    capture.clear();

    auto result = p.paste_text(c.text);

    ASSERT_TRUE(result.ok()) << result.error().long_form();
    // result->text is the cleaned text, the same one that lands on the clipboard.
    EXPECT_EQ(result->text, c.pasted);
    EXPECT_EQ(d.clipboard_text, c.pasted);
    // For a PRIMARY paste, the cleaned text is written to PRIMARY exactly once, not the raw text.
    if (pastes_primary(result->keys) && !result->clipboard_only) {
      EXPECT_EQ(d.journal_with_prefix("primary.write"), std::vector<std::string>{"primary.write " + c.pasted});
    }
    std::vector<std::string> lines = paste_lines();
    ASSERT_FALSE(lines.empty());
    // Removes the "paste insert" line, whose count is taken from the raw text.
    lines.erase(lines.begin());
    EXPECT_EQ(lines, c.lines);
  }
}

// Nothing but control characters: nothing is written and no key is sent.
TEST_F(TerminalPaste, ATextOfControlCharactersOnlyPastesNothing) {
  // "\x1b\x03 \x04\n" has 5 characters. ESC, Ctrl+C and Ctrl+D are dropped (3), and the blank and
  // line feed that remain count as nothing to paste. Not even the clipboard is written, so the
  // user's text survives, and the foreground is never queried, so both paths behave alike.
  for (const char* path : {"/usr/bin/xterm", "/usr/bin/gedit"}) {
    SCOPED_TRACE(path);
    FakeDesktop d;
    d.foreground_path = path;
    d.clipboard_text = "the user's";
    TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
    capture.clear();

    auto result = p.paste_text("\x1b\x03 \x04\n");

    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->nothing_left);
    EXPECT_TRUE(d.journal().empty()) << ::testing::PrintToString(d.journal());
    EXPECT_EQ(d.clipboard_text, "the user's");
    EXPECT_THAT(paste_lines(), ElementsAre("paste insert: 5 chars", "paste: 3 control characters dropped from the text",
                                           "paste: nothing left to paste"));
  }
}

// terminal_in_front sends no key, touches no clipboard and logs nothing. It returns the keys and
// the class for a listed terminal. For one known only by role, window_class is empty. An editor, a
// failed accessibility query and the program itself, even with the role, all give nothing.
TEST_F(TerminalPaste, TerminalInFrontTellsTheCaptureWhatIsInFront) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::optional<WindowClass> window_class;
    Result<FocusedElement> focused;
    std::optional<PasteKeys> keys;
    std::string window_class_name;
  };
  const Case cases[] = {
      {"xterm", "/usr/bin/xterm", WindowClass{"xterm", "XTerm"}, focus(50030, false), PasteKeys::kShiftInsert,
       "XTerm"},
      {"VTE by role", "/usr/bin/vteapp", WindowClass{"vteapp", "Vteapp"}, focus(50030, true), PasteKeys::kCtrlShiftV,
       ""},
      {"a text editor", "/usr/bin/gedit", WindowClass{"gedit", "Gedit"}, focus(50004, false), std::nullopt, ""},
      {"no accessibility", "/usr/bin/gedit", WindowClass{"gedit", "Gedit"},
       Error("no session bus").context("connect AT-SPI bus"), std::nullopt, ""},
      {"the program itself", "/opt/sayloom/sayloom", WindowClass{"sayloom", "Sayloom"}, focus(50030, true),
       std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop d;
    d.foreground_path = c.path;
    d.foreground_class = c.window_class;
    d.focused = c.focused;
    TextInsertion p{d.clipboard, d.keyboard, d.foreground, d.accessibility};
    capture.clear();

    const std::optional<TerminalInFront> terminal = p.terminal_in_front();

    ASSERT_EQ(terminal.has_value(), c.keys.has_value());
    if (terminal) {
      EXPECT_EQ(paste_keys_name(terminal->keys), paste_keys_name(*c.keys));
      EXPECT_EQ(terminal->window_class, c.window_class_name);
    }
    // The question leaves no keys.* or clipboard.* journal entry behind.
    EXPECT_TRUE(d.journal_with_prefix("keys.").empty());
    EXPECT_TRUE(d.journal_with_prefix("clipboard.").empty());
    EXPECT_TRUE(capture.records().empty()) << "the question logs nothing";
  }
}

}  // namespace
}  // namespace sayloom::paste
