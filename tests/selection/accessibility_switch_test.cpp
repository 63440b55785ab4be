// The desktop's accessibility switch, which web browsers read when they
// start, kept on while the selection watcher is on: turned on when it was
// off (logged once), left alone when it was on, and turned off again at quit
// only when this program turned it on, in this run or in an earlier one that
// ended without quitting (its note in the state folder). Through the
// watcher's polls and the quit hook, on the fake desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/exit_policy.hpp"
#include "selection/accessibility_switch_keeper.hpp"
#include "selection/selection_fixture.hpp"
#include "selection/watcher.hpp"

namespace sayloom::selection {
namespace {

using test_support::SelectionFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> switch_calls(SelectionFixture& f) { return f.desktop.journal_with_prefix("a11y.switch"); }

// The fixture's HOME is /home/u, without XDG_STATE_HOME.
const std::filesystem::path kNote = "/home/u/.local/state/Sayloom/accessibility-switch-turned-on";

TEST(AccessibilitySwitch, TheWatcherTurnsItOnAndTheQuitTurnsBackOnlyItsOwnChange) {
  struct Case {
    const char* name;
    bool auto_popup;
    std::optional<bool> before;  // none: it cannot be read
    bool set_fails;
    std::vector<std::string> while_watching;
    std::optional<bool> while_on;
    std::vector<std::string> at_quit;
    std::optional<bool> after_quit;
    bool info_line;
    bool warning;
  };
  const Case cases[] = {
      {"off: on while watching, off at quit", true, false, false, {"a11y.switch.read", "a11y.switch.set on"}, true,
       {"a11y.switch.set off"}, false, true, false},
      {"on already: left alone, also at quit", true, true, false, {"a11y.switch.read"}, true, {}, true, false, false},
      {"unreadable: left alone, one warning", true, std::nullopt, false, {"a11y.switch.read"}, std::nullopt, {},
       std::nullopt, false, true},
      {"cannot be turned on: one warning, nothing at quit", true, false, true,
       {"a11y.switch.read", "a11y.switch.set on"}, false, {}, false, false, true},
      {"the watcher switched off: never touched", false, false, false, {}, false, {}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionFixture f(c.auto_popup);
    {
      std::lock_guard lock(f.desktop.mutex());
      f.desktop.accessibility_switch = c.before;
      if (c.set_fails) f.desktop.fail_switch_set = Error("Access denied").context("set the accessibility switch");
    }
    SelectionWatcher watcher(f.app());
    for (int i = 0; i < 4; ++i) watcher.poll();

    EXPECT_EQ(switch_calls(f), c.while_watching);
    EXPECT_EQ(f.desktop.accessibility_switch, c.while_on);
    EXPECT_EQ(f.log.count(std::string(kSwitchedOnLine)), c.info_line ? 1u : 0u);
    EXPECT_EQ(f.log.count("accessibility switch: "), c.warning ? 1u : 0u) << ::testing::PrintToString(f.log.messages());
    // A run killed now leaves the note of its own change, and only then.
    EXPECT_EQ(f.files.content(kNote), c.info_line ? std::optional<std::string>(kSwitchNoteText) : std::nullopt);

    const std::size_t before_quit = switch_calls(f).size();
    on_quit(f.app());
    on_quit(f.app());  // a second quit changes nothing more
    const std::vector<std::string> calls = switch_calls(f);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before_quit), calls.end()),
              c.at_quit);
    EXPECT_EQ(f.desktop.accessibility_switch, c.after_quit);
    EXPECT_EQ(f.log.count(std::string(kSwitchedOffLine)), c.at_quit.empty() ? 0u : 1u);
    EXPECT_FALSE(f.files.content(kNote));
  }
}

// An earlier run turned the switch on and ended without quitting (killed,
// or its display went away first): its note is in the state folder. The
// next run's quit turns the switch off unless the user changed it since.
TEST(AccessibilitySwitch, TheNoteOfAnEarlierRunThatDidNotQuit) {
  struct Case {
    const char* name;
    bool auto_popup;
    std::string note;  // empty: none
    bool before;
    std::vector<std::string> while_watching;
    bool taken_over;  // kLeftOnLine
    std::vector<std::string> at_quit;
    bool after_quit;
    std::optional<std::string> note_after_quit;
  };
  const std::string ours(kSwitchNoteText);
  const Case cases[] = {
      {"still on: taken over, off at quit", true, ours, true, {"a11y.switch.read"}, true, {"a11y.switch.set off"},
       false, std::nullopt},
      {"still on, the watcher switched off: off at quit", false, ours, true, {}, false,
       {"a11y.switch.read", "a11y.switch.set off"}, false, std::nullopt},
      {"turned off by the user: this run's own once on again", true, ours, false,
       {"a11y.switch.read", "a11y.switch.set on"}, false, {"a11y.switch.set off"}, false, std::nullopt},
      {"turned off by the user, the watcher switched off: the note goes", false, ours, false, {}, false,
       {"a11y.switch.read"}, false, std::nullopt},
      {"a file of other text: not the note, the user's switch stays", true, "on\n", true, {"a11y.switch.read"}, false,
       {}, true, "on\n"},
      {"no note: the user's switch stays", false, "", true, {}, false, {}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionFixture f(c.auto_popup);
    if (!c.note.empty()) f.files.put(kNote, c.note);
    {
      std::lock_guard lock(f.desktop.mutex());
      f.desktop.accessibility_switch = c.before;
    }
    SelectionWatcher watcher(f.app());
    for (int i = 0; i < 4; ++i) watcher.poll();
    EXPECT_EQ(switch_calls(f), c.while_watching);
    EXPECT_EQ(f.log.count(std::string(kLeftOnLine)), c.taken_over ? 1u : 0u);

    const std::size_t before_quit = switch_calls(f).size();
    on_quit(f.app());
    on_quit(f.app());
    const std::vector<std::string> calls = switch_calls(f);
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before_quit), calls.end()),
              c.at_quit);
    EXPECT_EQ(f.desktop.accessibility_switch, std::optional<bool>(c.after_quit));
    const bool turned_off = !c.at_quit.empty() && c.at_quit.back() == "a11y.switch.set off";
    EXPECT_EQ(f.log.count(std::string(kSwitchedOffLine)), turned_off ? 1u : 0u);
    EXPECT_EQ(f.files.content(kNote), c.note_after_quit);
    EXPECT_EQ(f.log.count("accessibility switch: "), 0u) << ::testing::PrintToString(f.log.messages());
  }
}

// The note stays when the switch cannot be turned off at quit, for the next
// run to try again; a note that cannot be written does not keep the watcher
// from its switch.
TEST(AccessibilitySwitch, FailuresAroundTheNote) {
  {
    SCOPED_TRACE("cannot be turned off");
    SelectionFixture f(/*auto_popup=*/true);
    SelectionWatcher watcher(f.app());
    watcher.poll();
    {
      std::lock_guard lock(f.desktop.mutex());
      f.desktop.fail_switch_set = Error("no answer").context("set the accessibility switch");
    }
    on_quit(f.app());
    EXPECT_EQ(f.desktop.accessibility_switch, std::optional<bool>(true));
    EXPECT_EQ(f.files.content(kNote), std::optional<std::string>(kSwitchNoteText));
    EXPECT_EQ(f.log.count("accessibility switch: "), 1u) << ::testing::PrintToString(f.log.messages());
  }
  {
    SCOPED_TRACE("the note cannot be written");
    SelectionFixture f(/*auto_popup=*/true);
    f.files.fail(platform::fake::FileOp::AtomicRename, EROFS);
    SelectionWatcher watcher(f.app());
    watcher.poll();
    EXPECT_EQ(f.desktop.accessibility_switch, std::optional<bool>(true));
    EXPECT_FALSE(f.files.content(kNote));
    EXPECT_EQ(f.log.count("accessibility switch: "), 1u) << ::testing::PrintToString(f.log.messages());
    on_quit(f.app());
    EXPECT_EQ(f.desktop.accessibility_switch, std::optional<bool>(false));
  }
}

// The watcher thread polls on until the process ends: a first poll that
// comes after the quit leaves the switch alone.
TEST(AccessibilitySwitch, NothingIsTurnedOnAfterTheQuit) {
  SelectionFixture f(/*auto_popup=*/true);
  SelectionWatcher watcher(f.app());
  on_quit(f.app());
  watcher.poll();
  EXPECT_THAT(switch_calls(f), IsEmpty());
  EXPECT_EQ(f.desktop.accessibility_switch, std::optional<bool>(false));
}

// The shell's Exit run event, after the loop or when the display went away
// first, runs the quit's clean-up (lib/exit_policy.hpp).
TEST(AccessibilitySwitch, TheExitRunEventTurnsItBackOff) {
  SelectionFixture f(/*auto_popup=*/true);
  SelectionWatcher watcher(f.app());
  watcher.poll();
  ASSERT_EQ(f.desktop.accessibility_switch, std::optional<bool>(true));
  platform::RunEvent exit_event(platform::RunEvent::Kind::Exit, 1);
  lib::on_run_event(f.app(), exit_event);
  EXPECT_EQ(f.desktop.accessibility_switch, std::optional<bool>(false));
  EXPECT_FALSE(f.files.content(kNote));
  EXPECT_EQ(f.log.count(std::string(kSwitchedOffLine)), 1u);
}

// The user turns the switch off while the watcher is off; switching the
// watcher on again turns it on again, and the quit still turns it off.
TEST(AccessibilitySwitch, LooksAgainEachTimeTheWatcherIsSwitchedOn) {
  SelectionFixture f(/*auto_popup=*/true);
  SelectionWatcher watcher(f.app());
  watcher.poll();
  f.app_state().config->lock_blocking()->selection_auto_popup = false;
  watcher.poll();
  {
    std::lock_guard lock(f.desktop.mutex());
    f.desktop.accessibility_switch = false;
  }
  f.app_state().config->lock_blocking()->selection_auto_popup = true;
  watcher.poll();
  watcher.poll();
  EXPECT_THAT(switch_calls(f),
              ElementsAre("a11y.switch.read", "a11y.switch.set on", "a11y.switch.read", "a11y.switch.set on"));
  EXPECT_EQ(f.log.count(std::string(kSwitchedOnLine)), 2u);
  on_quit(f.app());
  EXPECT_EQ(f.desktop.accessibility_switch, std::optional<bool>(false));
}

}  // namespace
}  // namespace sayloom::selection
