// The hotkey thread: start-up, presses, debounce and the hold watcher.
#include "hotkey_fixture.hpp"

#include <gmock/gmock.h>

#include <algorithm>

namespace sayloom::hotkey {
namespace {

using ::testing::ElementsAre;

constexpr std::uint16_t kSpace = 0x20;

using HotkeyThread = HotkeyFixture;

TEST_F(HotkeyThread, RegistersBothHotkeysOfTheSettings) {
  install();
  EXPECT_EQ(system.registered(), (std::set<std::uint32_t>{id_of("Control+Space"), id_of("Control+Alt+P")}));
  EXPECT_EQ(lines("hotkey \"Control+Space\" registered (id=524350)"), 1u);
  EXPECT_EQ(lines("selection hotkey \"Control+Alt+P\" registered (id=589858)"), 1u);
  EXPECT_EQ(hold_key.load(), kSpace);
}

TEST_F(HotkeyThread, InitialHotkeysThatFailAreLoggedAndTheThreadGoesOn) {
  set_texts("Control+Esc", "Control+Alt+P");
  system.hold_elsewhere(id_of("Control+Alt+P"));
  install();
  EXPECT_TRUE(system.registered().empty());
  EXPECT_EQ(lines("initial hotkey \"Control+Esc\": unknown key \"Esc\""), 1u);
  EXPECT_EQ(lines("initial selection hotkey \"Control+Alt+P\": register selection: hotkey already registered"), 1u);
  const std::size_t pumps = system.pumps();
  step(20ms);
  EXPECT_GT(system.pumps(), pumps);
}

// Presses of each hotkey within 400 ms of its last accepted press are
// ignored; the first press is always taken; the hotkeys keep their own times.
TEST_F(HotkeyThread, DebouncesEachHotkeyAt400Ms) {
  set_texts("Control+F17", "Control+Alt+P");  // no hold watcher
  install();
  const std::uint32_t dictation = id_of("Control+F17");
  const std::uint32_t selection = id_of("Control+Alt+P");
  struct Step {
    std::uint32_t id;
    std::chrono::milliseconds after;  // handled this long after the previous step (>= the 20 ms pause)
    int toggles, captures;            // counts after the step
  };
  const Step steps[] = {
      {dictation, 20ms, 1, 0},   // t=20: first press
      {selection, 20ms, 1, 1},   // t=40: first selection press, 20 ms after a dictation press
      {dictation, 379ms, 1, 1},  // t=419: 399 ms after t=20: ignored
      {selection, 21ms, 1, 2},   // t=440: 400 ms after t=40
      {selection, 399ms, 1, 2},  // t=839: 399 ms after t=440: ignored
      {dictation, 21ms, 2, 2},   // t=860
      {dictation, 400ms, 3, 2},  // t=1260: 400 ms after t=860
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(++n);
    ASSERT_TRUE(system.press(s.id));
    step(s.after);
    EXPECT_EQ(system.pending_events(), 0u);
    EXPECT_EQ(toggles, s.toggles);
    EXPECT_EQ(captures, s.captures);
  }
  EXPECT_EQ(lines("hotkey pressed"), 3u);
  EXPECT_EQ(lines("selection hotkey pressed"), 2u);
}

TEST_F(HotkeyThread, ReleasedEventsAreIgnored) {
  set_texts("Control+F17", "Control+Alt+P");
  install();
  ASSERT_TRUE(system.release(id_of("Control+F17")));
  step(20ms);
  EXPECT_EQ(system.pending_events(), 0u);
  EXPECT_EQ(toggles, 0);
}

// Keys without a push-to-talk key toggle only: no watcher polls them.
TEST_F(HotkeyThread, KeysWithoutPushToTalkKeyStartNoWatcher) {
  for (const char* text : {"F17", "NumpadAdd"}) {
    SCOPED_TRACE(text);
    toggles = 0;
    auto other = fresh_app(text);
    EXPECT_EQ(hold_key.load(), 0);
    ASSERT_TRUE(system.press(id_of(text)));
    step(20ms, *other);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(hotkey_thread_shared(*other)->live_watchers, 0);
    EXPECT_EQ(keys.queries(), 0u);
    stop(*other);
  }
}

// The watcher polls every 25 ms from the accepted press: a key still down at
// the 250 ms poll is a hold, whose release starts the hold-stop task; a key
// released before that was a tap and starts nothing.
TEST_F(HotkeyThread, HoldFrom250MsStopsOnReleaseATapDoesNothing) {
  struct Case {
    int polls_down;  // polls that see the key down
    bool hold;
  };
  for (const Case c : {Case{9, false}, Case{10, true}}) {
    SCOPED_TRACE(c.polls_down);
    auto other = fresh_app("Control+Space");
    auto shared = hotkey_thread_shared(*other);
    capture.clear();
    stops = 0;

    keys.press(kSpace);
    ASSERT_TRUE(system.press(id_of("Control+Space")));
    step(20ms, *other);  // accepted; the watcher starts now
    ASSERT_EQ(shared->live_watchers, 1);
    for (int poll = 1; poll <= c.polls_down; ++poll) {
      step(25ms, *other);
      EXPECT_EQ(lines("hotkey held >250ms → push-to-talk mode"), poll >= 10 ? 1u : 0u) << "poll " << poll;
    }
    keys.release(kSpace);
    step(25ms, *other);
    EXPECT_EQ(shared->live_watchers, 0);
    EXPECT_EQ(stops, c.hold ? 1 : 0);
    EXPECT_EQ(lines("hold released → stopping recording"), c.hold ? 1u : 0u);
    stop(*other);
  }
}

// A newer accepted press ends the older watcher, even one in push-to-talk
// mode: releasing the key then stops nothing.
TEST_F(HotkeyThread, NewerPressEndsTheOldWatcher) {
  install();
  auto shared = hotkey_thread_shared(app);
  keys.press(kSpace);
  ASSERT_TRUE(system.press(id_of("Control+Space")));
  step(20ms);
  for (int poll = 1; poll <= 16; ++poll) step(25ms);  // 400 ms: held, and past the debounce
  ASSERT_EQ(lines("hotkey held >250ms → push-to-talk mode"), 1u);

  ASSERT_TRUE(system.press(id_of("Control+Space")));
  step(25ms);
  ASSERT_EQ(toggles, 2);
  keys.release(kSpace);  // before the new watcher's first poll
  step(25ms);

  EXPECT_EQ(shared->live_watchers, 0);
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(lines("hold released → stopping recording"), 0u);
  EXPECT_EQ(lines("hotkey held >250ms → push-to-talk mode"), 1u);
}

TEST_F(HotkeyThread, ManagerThatCannotBeCreatedEndsTheThreadWithOneErrorLine) {
  system.fail_create("no display");
  ASSERT_TRUE(install_hotkey_thread(app, deps()).ok());
  auto shared = hotkey_thread_shared(app);
  ASSERT_TRUE(eventually([&] { return !shared->thread_running.load(); }));
  std::vector<std::string> errors;
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::Error) errors.push_back(r.target + " " + r.message);
  }
  EXPECT_THAT(errors, ElementsAre("sayloom_lib::hotkey hotkey thread error: create manager: no display"));
  EXPECT_TRUE(system.registered().empty());
}

TEST_F(HotkeyThread, InstalledTwiceStartsOneThread) {
  install();
  Result<void> again = install_hotkey_thread(app, deps());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "hotkey thread already installed");
  step(20ms);
  const std::vector<std::string> calls = system.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create"), 1);
}

}  // namespace
}  // namespace sayloom::hotkey
