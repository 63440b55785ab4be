// The selection watcher's polls against a fake desktop: the valid-selection
// rule, the offer, the miss rule, the gates, the focus-signature log line,
// and its loop in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "selection/selection_fixture.hpp"
#include "selection/watcher.hpp"

namespace sayloom::selection {
namespace {

using namespace std::chrono_literals;
using test_support::kTargetWindow;
using test_support::SelectionFixture;
using testing::Reply;

// Sets only the selected text and editability; every other field keeps its default, so `editable`
// defaults to true to test the text rule on its own.
paste::FocusInfo info_with(std::optional<std::string> text, bool editable = true) {
  paste::FocusInfo info;
  info.selected_text = std::move(text);
  info.editable = editable;
  return info;
}

// From the cases: a selection is valid only in an editable field, with at least 12 characters
// counted as characters rather than bytes, and joined by at least one ASCII space; tab, no-break
// space and line break do not count as that space.
TEST(SelectionWatcherRule, TwelveCharactersWithASpaceInAnEditableField) {
  struct Case {
    const char* name;
    paste::FocusInfo info;
    bool valid;
  };
  const Case cases[] = {
      {"exactly_12", info_with("hello world!"), true},
      {"only_11", info_with("hello world"), false},
      {"12_without_space", info_with("abcdefghijkl"), false},
      {"joined_by_tabs", info_with("hello\tworld!"), false},
      {"joined_by_no_break_space", info_with("hello\u00A0world!"), false},
      {"line_break", info_with("hello\nworld!"), false},
      // 11 CJK characters and one space: 12 characters, 34 bytes.
      {"cjk", info_with("\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57 \u6f22\u5b57\u6f22\u5b57\u6f22"), true},
      {"cjk_10_and_space", info_with("\u6f22\u5b57\u6f22\u5b57\u6f22 \u6f22\u5b57\u6f22\u5b57\u6f22"), false},
      {"read_only", info_with("hello there world", false), false},
      {"no_text", info_with(std::nullopt), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_selection(c.info), c.valid) << c.name;
  // The "cjk" case is 11 three-byte characters plus a one-byte space, 34 bytes, so its passing
  // with 12 characters shows the rule counts characters.
  EXPECT_EQ(std::string("\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57 \u6f22\u5b57\u6f22\u5b57\u6f22").size(), 34u);
}

// The base is built first, so `app()` already exists when the watcher is constructed; the
// fixture's hooks start no watcher, so each test calls `poll()` itself.
struct WatcherFixture : SelectionFixture {
  SelectionWatcher watcher{app()};

  // The focused element: an entry (or, read-only, a text element) whose
  // first selection is `selected`.
  void focus_entry(std::optional<std::string> selected, bool editable = true) {
    // An editable entry gets the edit control type and a writable value; otherwise it gets the
    // text control type with a read-only value, which the logged `ct` and `valPat` fields reflect.
    platform::FocusedElement element;
    element.control_type = editable ? platform::kControlTypeEdit : platform::kControlTypeText;
    element.has_value_pattern = true;
    element.value_read_only = !editable;
    element.has_text_pattern = true;
    element.first_selection = std::move(selected);
    // Written under the desktop's mutex, as the fixture does for every other field of the fake
    // desktop.
    std::lock_guard lock(desktop.mutex());
    desktop.focused = element;
  }
  void set_foreground(std::string path) {
    std::lock_guard lock(desktop.mutex());
    desktop.foreground_path = std::move(path);
  }
  void polls(int n) {
    for (int i = 0; i < n; ++i) watcher.poll();
  }
  // Each look at the focused element adds one "a11y.focused" entry, so an unchanged count means a
  // gate stopped the poll before it looked.
  std::size_t a11y_queries() { return desktop.journal_with_prefix("a11y.focused").size(); }
  // Counts the focus-signature log lines the watcher writes.
  std::size_t watch_lines() { return log.count("selection-watch: "); }
};

TEST(SelectionWatcher, OffersAValidSelectionOnceAndLeavesTheClipboardAlone) {
  WatcherFixture f;
  // The leading and trailing spaces are trimmed from what is stored and offered.
  f.focus_entry("  some picked words ");
  f.watcher.poll();

  EXPECT_TRUE(f.hud_visible());
  EXPECT_EQ(f.resets(), 1u);
  EXPECT_TRUE(WATCHER_HUD_ARMED.load());
  EXPECT_EQ(TARGET_WINDOW.load(), kTargetWindow);
  EXPECT_EQ(f.stored_selection(), "some picked words");
  EXPECT_EQ(f.saved_clipboard(), "ORIGINAL");
  EXPECT_EQ(f.watcher.last_offered(), "some picked words");
  // The offer only records the clipboard's text ("ORIGINAL", set by the fixture) as the pair to
  // restore; it writes nothing to the clipboard and clears nothing.
  EXPECT_TRUE(f.clipboard_writes().empty());
  EXPECT_TRUE(f.desktop.journal_with_prefix("clipboard.clear").empty());

  // Armed: nothing new, also with the HUD hidden meanwhile or another text.
  ASSERT_TRUE(f.app().get_window("selection-hud")->hide().ok());
  // A valid but different text while armed neither re-offers nor counts as a miss.
  f.focus_entry("other picked words");
  f.polls(3);
  EXPECT_EQ(f.resets(), 1u);
  EXPECT_EQ(f.stored_selection(), "some picked words");
  EXPECT_EQ(f.watcher.misses(), 0u);
}

TEST(SelectionWatcher, ThreeMissesInARowTakeTheOfferDown) {
  WatcherFixture f;
  f.focus_entry("some picked words");
  f.watcher.poll();
  f.focus_entry(std::nullopt);
  // Two invalid polls count two misses, one short of what takes the offer down.
  f.polls(2);
  EXPECT_TRUE(f.hud_visible());
  EXPECT_TRUE(WATCHER_HUD_ARMED.load());
  EXPECT_EQ(f.watcher.misses(), 2u);
  f.focus_entry("some picked words");  // a valid poll resets the count
  f.watcher.poll();
  EXPECT_EQ(f.watcher.misses(), 0u);
  // "short" fails the 12-character rule; the third miss in a row hides the HUD, disarms, clears
  // the stored pair and the last offer, and resets the count.
  f.focus_entry("short");
  f.polls(3);
  EXPECT_FALSE(f.hud_visible());
  EXPECT_FALSE(WATCHER_HUD_ARMED.load());
  EXPECT_EQ(f.stored_selection(), std::nullopt);
  EXPECT_EQ(f.saved_clipboard(), std::nullopt);
  EXPECT_EQ(f.watcher.last_offered(), std::nullopt);
  EXPECT_EQ(f.watcher.misses(), 0u);
  EXPECT_EQ(f.clipboard(), "ORIGINAL");  // the clipboard keeps whatever it holds
  // The same text is offered again now.
  f.focus_entry("some picked words");
  // Because the last offer was forgotten, the same text is offered again, giving a second reset.
  f.watcher.poll();
  EXPECT_EQ(f.resets(), 2u);
}

// Before: the miss rule cleared the pair a hotkey capture had stored since,
// so the capture's time-out found no saved text and "ORIGINAL" was lost.
TEST(SelectionWatcher, TheMissRuleLeavesALaterCapturesPairAlone) {
  WatcherFixture f;
  f.focus_entry("some picked words");
  f.watcher.poll();
  // The capture stores its own pair after the offer; the misses that follow disarm the watcher but
  // must leave that pair, so the capture's time-out can restore "ORIGINAL".
  f.capture("captured words here");
  f.focus_entry(std::nullopt);
  f.polls(3);
  EXPECT_FALSE(WATCHER_HUD_ARMED.load());
  EXPECT_EQ(f.stored_selection(), "captured words here");
  EXPECT_EQ(f.saved_clipboard(), "ORIGINAL");
  f.pass(6s);
  EXPECT_EQ(f.clipboard(), "ORIGINAL");
}

TEST(SelectionWatcher, GatesStopAPollBeforeItLooks) {
  {
    SCOPED_TRACE("selection_auto_popup switched off while armed");
    WatcherFixture f;
    f.focus_entry("some picked words");
    f.watcher.poll();
    // Switching the feature off while armed stops the polls before any query, and forgets the last
    // offer, but leaves the HUD and stored pair as they are.
    f.app_state().config->lock_blocking()->selection_auto_popup = false;
    f.focus_entry(std::nullopt);
    const auto queries = f.a11y_queries();
    f.polls(5);
    EXPECT_EQ(f.a11y_queries(), queries);
    EXPECT_EQ(f.watcher.last_offered(), std::nullopt);  // forgotten
    EXPECT_TRUE(f.hud_visible());
    EXPECT_TRUE(WATCHER_HUD_ARMED.load());
    EXPECT_EQ(f.stored_selection(), "some picked words");
    EXPECT_EQ(f.watcher.misses(), 0u);
  }
  {
    SCOPED_TRACE("a dictation is being recorded");
    WatcherFixture f;
    f.focus_entry("some picked words");
    f.watcher.poll();
    *f.app_state().recording->lock_blocking() = true;
    f.focus_entry(std::nullopt);
    f.polls(5);
    // While recording, polls count no misses and keep the last offer.
    EXPECT_EQ(f.watcher.misses(), 0u);
    EXPECT_EQ(f.watcher.last_offered(), "some picked words");
    EXPECT_TRUE(f.hud_visible());
  }
  {
    SCOPED_TRACE("this program's own window in front");
    WatcherFixture f;
    f.focus_entry("some picked words");
    f.watcher.poll();
    // The foreground is this program's own binary, so polls neither query nor log.
    f.set_foreground("/opt/Sayloom/SAYLOOM");
    f.focus_entry(std::nullopt);
    const auto queries = f.a11y_queries();
    const auto lines = f.watch_lines();
    f.polls(5);
    EXPECT_EQ(f.a11y_queries(), queries);
    EXPECT_EQ(f.watch_lines(), lines);
    EXPECT_EQ(f.watcher.misses(), 0u);
    EXPECT_TRUE(WATCHER_HUD_ARMED.load());
  }
}

TEST(SelectionWatcher, LogsTheFocusOnlyWhenItsSignatureChanges) {
  WatcherFixture f;
  f.app_state().config->lock_blocking()->selection_auto_popup = true;
  f.focus_entry("hello there world", /*editable=*/false);
  f.watcher.poll();
  EXPECT_TRUE(f.log.contains("selection-watch: proc=gedit ct=50020 edit=false valPat=true/false textPat=true "
                             "editable=false selLen=17 valid=false"))
      << ::testing::PrintToString(f.log.messages());
  // The selection length changes from 17 to 21 but the read-only element's signature does not, so
  // no second line is written.
  f.focus_entry("another selected text", /*editable=*/false);  // same signature
  f.polls(2);
  EXPECT_EQ(f.watch_lines(), 1u);
  f.focus_entry("hello there world");
  f.watcher.poll();
  EXPECT_TRUE(f.log.contains("selection-watch: proc=gedit ct=50004 edit=true valPat=true/true textPat=true "
                             "editable=true selLen=17 valid=true"));
  // After the editable entry's line, an empty selection gives a third line.
  f.focus_entry("");  // no selection: selLen 0
  f.watcher.poll();
  EXPECT_EQ(f.watch_lines(), 3u);
  EXPECT_EQ(focus_signature("gedit", f.insertion.inspect_focused_element()), "gedit|50004|true|false|true");
}

TEST(SelectionWatcher, NoOfferWhileTheCapturesHudIsShown) {
  WatcherFixture f;
  // The capture's HUD is up, so the watcher makes no offer: it stays disarmed, the only reset is
  // the capture's, and the capture's text stays stored.
  f.capture("captured words here");
  f.focus_entry("some picked words");
  f.polls(2);
  EXPECT_FALSE(WATCHER_HUD_ARMED.load());
  EXPECT_EQ(f.resets(), 1u);
  EXPECT_EQ(f.stored_selection(), "captured words here");
}

TEST(SelectionWatcher, AfterAPolishTheSameTextWaitsForAnInvalidPoll) {
  WatcherFixture f;
  f.sign_in();
  f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Polished words."})"));
  // With no clipboard text at the offer there is nothing to restore, so the polished text remains
  // on the clipboard even after 2 s.
  f.set_clipboard(std::nullopt);
  f.focus_entry("some picked words");
  f.watcher.poll();
  EXPECT_EQ(f.saved_clipboard(), std::nullopt);  // no text at the offer: nothing to restore
  EXPECT_EQ(f.polish().first, true);
  EXPECT_FALSE(WATCHER_HUD_ARMED.load());
  EXPECT_FALSE(f.hud_visible());
  EXPECT_EQ(f.clipboard(), "Polished words.");
  f.pass(2s);
  EXPECT_EQ(f.clipboard(), "Polished words.");

  // After a polish the same text is not offered again until one invalid poll has passed between.
  f.polls(3);
  EXPECT_EQ(f.resets(), 1u);
  f.focus_entry(std::nullopt);
  f.watcher.poll();
  f.focus_entry("some picked words");
  f.watcher.poll();
  EXPECT_EQ(f.resets(), 2u);
  EXPECT_TRUE(WATCHER_HUD_ARMED.load());
}

TEST(SelectionWatcher, TheLoopPollsEvery450MsOfTheRuntimesClock) {
  WatcherFixture f;
  f.focus_entry("some picked words");
  std::atomic<bool> stop{false};
  // The loop runs on its own thread and sleeps on the runtime's virtual clock; the test waits for
  // that first sleep before advancing time.
  std::thread loop([&] { run_selection_watcher(f.app(), stop); });
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  // 449 ms is one short of the period, so no poll has looked yet; the next millisecond wakes the
  // first poll, after which the loop sleeps again.
  f.clock->advance(449ms);
  EXPECT_EQ(f.a11y_queries(), 0u);
  f.clock->advance(1ms);
  ASSERT_TRUE(SelectionFixture::eventually([&] { return f.a11y_queries() == 1; }));
  ASSERT_TRUE(SelectionFixture::eventually([&] { return f.clock->sleepers() == 1; }));
  EXPECT_TRUE(f.log.contains("selection watcher started"));
  EXPECT_EQ(f.resets(), 1u);
  stop = true;
  // Setting `stop` alone does not end a loop asleep on the virtual clock; advancing a full period
  // wakes it to see the flag, otherwise `join` would block.
  f.clock->advance(450ms);
  loop.join();
}

}  // namespace
}  // namespace sayloom::selection
