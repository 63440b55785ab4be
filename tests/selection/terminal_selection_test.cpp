// The selection features with a terminal emulator in front, on a fake
// desktop in virtual time: the capture reads the terminal's selection from
// PRIMARY and injects no Ctrl+C (which would interrupt the program running
// there), leaves the clipboard alone, and the polish pastes the result at the
// terminal's cursor with the terminal's keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selection/selection_fixture.hpp"

namespace sayloom::selection {
namespace {

using test_support::kTargetWindow;
using test_support::SelectionFixture;
using testing::Reply;
using ::testing::ElementsAre;

using namespace std::chrono_literals;
using Answer = std::pair<bool, nlohmann::ordered_json>;
const Answer kNull{true, nullptr};

// `owns_primary`: PRIMARY is the terminal's own selection (false: another
// window's, or this program's last paste).
void put_terminal_in_front(SelectionFixture& f, platform::WindowClass window_class,
                           std::optional<std::string> primary, bool owns_primary = true) {
  std::lock_guard lock(f.desktop.mutex());
  f.desktop.foreground_path = "/usr/bin/" + window_class.instance;
  f.desktop.foreground_class = std::move(window_class);
  f.desktop.primary_text = std::move(primary);
  f.desktop.foreground_owns_primary = owns_primary;
}

TEST(TerminalSelection, TheCaptureReadsPrimaryAndSendsNoKey) {
  struct Case {
    const char* name;
    platform::WindowClass window_class;
  };
  const Case cases[] = {
      {"xterm", {"xterm", "XTerm"}},
      {"xfce4-terminal", {"xfce4-terminal", "Xfce4-terminal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionFixture f;
    put_terminal_in_front(f, c.window_class, "  ls -l /tmp | sort\n");
    f.keys.hold_ctrl_for(50);  // the hotkey's Ctrl still down: nothing waits for it
    const rt::TimePoint start = f.clock->now();

    f.capture("what Ctrl+C would copy");

    EXPECT_EQ(f.clock->now(), start);
    EXPECT_THAT(f.desktop.journal(),
                ElementsAre("clipboard.read", "foreground.query", "foreground.class", "foreground.owns-primary",
                            "primary.read"));
    EXPECT_TRUE(f.keyboard.sent_at().empty()) << "a key reached the terminal";
    EXPECT_EQ(f.stored_selection(), "ls -l /tmp | sort");
    EXPECT_EQ(f.saved_clipboard(), "ORIGINAL");
    EXPECT_TRUE(f.log.contains("selection capture: terminal in front (class=\"" + c.window_class.class_name +
                               "\") \u2014 reading its selection (PRIMARY), no Ctrl+C"))
        << ::testing::PrintToString(f.log.messages());
    EXPECT_TRUE(f.log.contains("selection capture: saved=Some(8)B captured=Some(17)B"));
    EXPECT_EQ(TARGET_WINDOW.load(), kTargetWindow);
    EXPECT_TRUE(f.hud_visible());
    EXPECT_EQ(f.resets(), 1u);

    // The time-out hides the heads-up window; the clipboard was never used.
    f.pass(6s);
    EXPECT_FALSE(f.hud_visible());
    EXPECT_EQ(f.stored_selection(), std::nullopt);
    EXPECT_EQ(f.clipboard(), "ORIGINAL");
    EXPECT_TRUE(f.clipboard_writes().empty());
  }
}

// Nothing selected in the terminal: PRIMARY is empty, blank, or holds what
// another window (or this program's own last paste) put there.
TEST(TerminalSelection, NoSelectionInTheTerminalOffersNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> primary;
    bool owns_primary;
  };
  const Case cases[] = {
      {"no PRIMARY", std::nullopt, true},
      {"blank PRIMARY", " \n ", true},
      {"another window's selection", "the last dictation", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionFixture f;
    put_terminal_in_front(f, {"urxvt", "URxvt"}, c.primary, c.owns_primary);

    f.capture("never copied");

    EXPECT_TRUE(f.log.contains("selection capture: saved=Some(8)B captured=NoneB"));
    EXPECT_TRUE(f.log.contains("selection capture produced no text \u2014 skipping"));
    EXPECT_EQ(f.log.contains("selection capture: terminal in front (class=\"URxvt\") \u2014 reading its selection "
                             "(PRIMARY), no Ctrl+C"),
              c.owns_primary)
        << ::testing::PrintToString(f.log.messages());
    EXPECT_FALSE(f.hud_visible());
    EXPECT_EQ(f.stored_selection(), std::nullopt);
    EXPECT_TRUE(f.keyboard.sent_at().empty());
    EXPECT_TRUE(f.clipboard_writes().empty()) << "the clipboard was never taken, so nothing is given back";
    EXPECT_EQ(f.clipboard(), "ORIGINAL");
  }
}

TEST(TerminalSelection, ThePolishPastesAtTheTerminalsCursorWithItsKeys) {
  SelectionFixture f;
  f.sign_in();
  f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Sorted listing."})"));
  put_terminal_in_front(f, {"xterm", "XTerm"}, "ls -l /tmp | sort");
  f.capture(std::nullopt);
  ASSERT_EQ(f.stored_selection(), "ls -l /tmp | sort");

  EXPECT_EQ(f.polish(), kNull);

  EXPECT_THAT(f.desktop.journal_with_prefix("keys."),
              ElementsAre("keys.open", "keys.press Shift", "keys.click Insert", "keys.release Shift", "keys.close"));
  EXPECT_TRUE(f.keyboard.sent_at().empty()) << "no Ctrl+C";
  // Written for xterm's Shift+Insert to read, then the terminal's own
  // selection back.
  EXPECT_THAT(f.desktop.journal_with_prefix("primary.write"),
              ElementsAre("primary.write Sorted listing.", "primary.write ls -l /tmp | sort"));
  {
    std::lock_guard lock(f.desktop.mutex());
    EXPECT_EQ(f.desktop.primary_text, "ls -l /tmp | sort");
  }
  EXPECT_TRUE(f.log.contains("selection polish: the result went in at the terminal's cursor (Shift+Insert); the "
                             "terminal's selection stays"))
      << ::testing::PrintToString(f.log.messages());
  EXPECT_TRUE(f.log.contains("paste: Shift+Insert dispatched to a terminal (proc=\"xterm\", class=\"XTerm\")"));
  EXPECT_FALSE(f.log.contains("Ctrl+V dispatched"));
  // The user's clipboard comes back as after any paste.
  EXPECT_EQ(f.clipboard(), "Sorted listing.");
  f.pass(900ms);
  EXPECT_EQ(f.clipboard(), "ORIGINAL");
}

}  // namespace
}  // namespace sayloom::selection
