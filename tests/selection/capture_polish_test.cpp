// The selection capture, its heads-up time-out and the polish command, as a
// press of the selection hotkey and the heads-up page drive them, on a fake
// desktop in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "selection/selection_fixture.hpp"

namespace sayloom::selection {
namespace {

using test_support::kTargetWindow;
using test_support::SelectionFixture;
using testing::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using namespace std::chrono_literals;
using Answer = std::pair<bool, nlohmann::ordered_json>;
const Answer kNull{true, nullptr};

TEST(SelectionCapture, CopiesTheSelectionThroughTheClipboardAndOffersTheHud) {
  SelectionFixture f;
  const rt::TimePoint start = f.clock->now();
  const std::uint64_t generation = SELECTION_GENERATION.load();

  f.capture("  picked text\n");

  // Clipboard read (the user's text), no terminal in front, emptied,
  // Ctrl+C, then polled.
  EXPECT_THAT(f.desktop.journal(), ElementsAre("clipboard.read", "foreground.query", "foreground.class",
                                               "a11y.focused", "foreground.query", "clipboard.clear",
                                               "keys.send Control down, C down, C up, Control up",
                                               "clipboard.read"));
  ASSERT_EQ(f.keyboard.sent_at().size(), 1u);
  EXPECT_EQ(f.keyboard.sent_at()[0] - start, 30ms);  // no modifier held: only the pause
  EXPECT_EQ(f.stored_selection(), "picked text");
  EXPECT_EQ(f.saved_clipboard(), "ORIGINAL");
  EXPECT_TRUE(f.log.contains("selection capture: saved=Some(8)B captured=Some(11)B"));
  EXPECT_EQ(TARGET_WINDOW.load(), kTargetWindow);
  EXPECT_TRUE(f.hud_visible());
  EXPECT_EQ(f.resets(), 1u);
  EXPECT_EQ(SELECTION_GENERATION.load(), generation + 1);
  EXPECT_EQ(f.clipboard(), "  picked text\n");  // left so until the time-out

  f.pass(5999ms);
  EXPECT_TRUE(f.hud_visible());
  f.pass(1ms);
  EXPECT_FALSE(f.hud_visible());
  EXPECT_EQ(f.stored_selection(), std::nullopt);
  EXPECT_EQ(f.saved_clipboard(), std::nullopt);  // taken
  EXPECT_EQ(f.clipboard(), "ORIGINAL");
  EXPECT_EQ(f.resets(), 1u);  // the time-out emits nothing
}

TEST(SelectionCapture, WaitsForTheModifiersToBeReleased) {
  struct Case {
    const char* name;
    int ctrl_down_checks;
    std::chrono::milliseconds ctrl_c_after;
  };
  const Case cases[] = {
      {"released", 0, 30ms},
      {"released_after_five_checks", 5, 80ms},
      {"held_throughout", 1000, 530ms},  // 50 checks with 10 ms sleeps, then 30 ms
  };
  for (const Case& c : cases) {
    SelectionFixture f;
    f.keys.hold_ctrl_for(c.ctrl_down_checks);
    const rt::TimePoint start = f.clock->now();
    f.capture("some words here");
    ASSERT_EQ(f.keyboard.sent_at().size(), 1u) << c.name;
    EXPECT_EQ(f.keyboard.sent_at()[0] - start, c.ctrl_c_after) << c.name;
    EXPECT_EQ(f.stored_selection(), "some words here") << c.name;
  }
  // All five keys are asked, in order, once Ctrl is up.
  SelectionFixture f;
  f.capture("x");
  EXPECT_THAT(f.keys.asked(), ElementsAre(0x11, 0x12, 0x10, 0x5B, 0x5C));
}

TEST(SelectionCapture, NothingCopiedWritesTheUserTextBackAndOffersNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> copied;
    const char* line;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"no_selection", "ORIGINAL", std::nullopt, "selection capture: saved=Some(8)B captured=NoneB", "ORIGINAL"},
      {"white_space_only", "ORIGINAL", " \t\n", "selection capture: saved=Some(8)B captured=NoneB", "ORIGINAL"},
      // No text before: nothing to write back; the clipboard stays as Ctrl+C left it.
      {"no_clipboard_text", std::nullopt, "  ", "selection capture: saved=NoneB captured=NoneB", "  "},
  };
  for (const Case& c : cases) {
    SelectionFixture f;
    f.set_clipboard(c.before);
    const std::uint64_t generation = SELECTION_GENERATION.load();
    const rt::TimePoint start = f.clock->now();
    f.capture(c.copied);
    EXPECT_EQ(f.clock->now() - start, 730ms) << c.name;  // 30 ms, then 14 polls of 50 ms
    EXPECT_EQ(f.desktop.journal_with_prefix("clipboard.read").size(), 15u) << c.name;
    EXPECT_TRUE(f.log.contains(c.line)) << c.name << ::testing::PrintToString(f.log.messages());
    EXPECT_TRUE(f.log.contains("selection capture produced no text \u2014 skipping")) << c.name;
    EXPECT_EQ(f.clipboard(), c.after) << c.name;
    EXPECT_FALSE(f.hud_visible()) << c.name;
    EXPECT_EQ(f.resets(), 0u) << c.name;
    EXPECT_EQ(f.stored_selection(), std::nullopt) << c.name;
    EXPECT_EQ(SELECTION_GENERATION.load(), generation) << c.name;
    EXPECT_EQ(TARGET_WINDOW.load(), kTargetWindow) << c.name;  // kept even so
  }
}

TEST(SelectionCapture, CtrlCThatCannotBeInjectedChangesNothing) {
  SelectionFixture f;
  f.desktop.send_limit = 2;
  f.capture("never copied");
  EXPECT_TRUE(f.log.contains("selection capture (Ctrl+C) failed: SendInput injected 2/4 events"));
  EXPECT_EQ(f.clipboard(), "ORIGINAL");
  EXPECT_FALSE(f.hud_visible());
  EXPECT_EQ(f.stored_selection(), std::nullopt);
  EXPECT_EQ(f.saved_clipboard(), std::nullopt);
  EXPECT_EQ(f.desktop.journal_with_prefix("clipboard.read").size(), 1u);  // no polls
}

// The program's own window in front (its settings page capturing a hotkey):
// a Ctrl+C would be read there as a key press. Nothing is sent or touched.
TEST(SelectionCapture, OwnWindowInFrontGetsNoKey) {
  SelectionFixture f;
  {
    std::lock_guard lock(f.desktop.mutex());
    f.desktop.foreground_path = "/opt/sayloom/sayloom";
  }
  f.capture("text in our own page");
  EXPECT_THAT(f.desktop.journal(), ElementsAre("clipboard.read", "foreground.query", "foreground.query"));
  EXPECT_TRUE(f.log.contains("selection capture: foreground is self \u2014 no Ctrl+C"));
  EXPECT_EQ(f.clipboard(), "ORIGINAL");
  EXPECT_FALSE(f.hud_visible());
  EXPECT_EQ(f.stored_selection(), std::nullopt);
  EXPECT_EQ(TARGET_WINDOW.load(), kTargetWindow);
}

TEST(SelectionCapture, AHudThatCannotBeShownIsLoggedAndTheCaptureGoesOn) {
  SelectionFixture f;
  f.app().fail("build", "selection-hud");
  f.capture("some picked words");
  EXPECT_TRUE(f.log.contains("show selection hud: injected failure"));
  EXPECT_EQ(f.resets(), 1u);
  EXPECT_EQ(f.stored_selection(), "some picked words");
  f.pass(6s);
  EXPECT_EQ(f.clipboard(), "ORIGINAL");  // the time-out ran all the same
  EXPECT_EQ(f.stored_selection(), std::nullopt);
}

// Before: the second capture saved the first one's selection as the user's
// clipboard text, and its time-out wrote that back; "ORIGINAL" was lost.
TEST(SelectionCapture, TwoCapturesASecondApartKeepTheUsersText) {
  SelectionFixture f;
  f.capture("first selection");
  f.pass(1s - 80ms);
  f.capture("second selection");
  EXPECT_EQ(f.saved_clipboard(), "ORIGINAL");

  f.pass(6s - 1s);  // the first time-out is due: it does nothing
  EXPECT_TRUE(f.hud_visible());
  EXPECT_EQ(f.stored_selection(), "second selection");
  EXPECT_EQ(f.clipboard(), "second selection");
  EXPECT_EQ(f.count_calls("hide selection-hud"), 0u);

  f.pass(1s);
  EXPECT_FALSE(f.hud_visible());
  EXPECT_EQ(f.clipboard(), "ORIGINAL");
}

TEST(SelectionPolish, APolishCancelsEveryPendingTimeOut) {
  SelectionFixture f;  // not signed in: the HUD stays after the polish
  f.capture("first selection");
  f.pass(1s);
  f.capture("second selection");
  EXPECT_EQ(f.polish().second, "not_signed_in");
  f.pass(10s);
  EXPECT_TRUE(f.hud_visible());
  EXPECT_EQ(f.count_calls("hide selection-hud"), 0u);
  EXPECT_EQ(f.stored_selection(), "second selection");
  EXPECT_EQ(f.clipboard(), "ORIGINAL");  // given back by the polish itself
}

// Before: the time-out wrote the saved text over whatever the user copied.
TEST(SelectionCapture, TheTimeOutKeepsANewerCopyOfTheUser) {
  SelectionFixture f;
  f.capture("picked words here");
  f.pass(3s);
  f.set_clipboard("NEWER");
  f.pass(3s);
  EXPECT_FALSE(f.hud_visible());
  EXPECT_EQ(f.stored_selection(), std::nullopt);
  EXPECT_EQ(f.clipboard(), "NEWER");
  EXPECT_TRUE(f.clipboard_writes().empty());
}

// ---- polish ----

TEST(SelectionPolish, PastesTheResultIntoTheTargetWindowAndGivesTheClipboardBack) {
  SelectionFixture f;
  f.sign_in();
  f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Polished words."})"));
  f.capture("some rough words");
  f.focus.open(7);  // the user clicked elsewhere meanwhile

  EXPECT_EQ(f.polish({{"translateTo", "de"}}), kNull);

  ASSERT_EQ(f.backend.request_count(), 1u);
  const auto request = f.backend.requests()[0];
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  ASSERT_TRUE(request.json);
  EXPECT_EQ((*request.json)["transcript"], "some rough words");
  EXPECT_EQ((*request.json)["translate_to"], "de");
  EXPECT_EQ((*request.json)["count_words"], true);
  EXPECT_FALSE(f.hud_visible());
  EXPECT_THAT(f.focus.journal(), ::testing::IsSupersetOf({std::string("focus.is_window 42"),
                                                          std::string("focus.activate 42")}));
  EXPECT_EQ(f.focus.front(), kTargetWindow);
  EXPECT_EQ(TARGET_WINDOW.load(), platform::kNoWindow);  // taken
  EXPECT_TRUE(f.paused_before_paste);
  EXPECT_EQ(f.desktop.journal_with_prefix("keys.click"), std::vector<std::string>{"keys.click v"});
  EXPECT_EQ(f.clipboard(), "Polished words.");
  EXPECT_FALSE(WATCHER_HUD_ARMED.load());

  f.pass(899ms);
  EXPECT_EQ(f.clipboard(), "Polished words.");
  f.pass(1ms);
  EXPECT_EQ(f.clipboard(), "ORIGINAL");

  // The capture's time-out was cancelled: nothing more happens.
  const auto writes = f.clipboard_writes().size();
  f.pass(10s);
  EXPECT_EQ(f.clipboard_writes().size(), writes);
  EXPECT_EQ(f.count_calls("hide selection-hud"), 1u);
  // The pair stays for a second polish, which switches no window.
  EXPECT_EQ(f.stored_selection(), "some rough words");
  EXPECT_EQ(f.saved_clipboard(), "ORIGINAL");
  EXPECT_EQ(f.polish(), kNull);
  const auto second = *f.backend.requests()[1].json;
  EXPECT_TRUE(!second.contains("translate_to") || second["translate_to"].is_null()) << second.dump();
  EXPECT_EQ(f.desktop.journal_with_prefix("keys.click").size(), 2u);
  const auto focus_calls = f.focus.journal();
  EXPECT_EQ(std::count(focus_calls.begin(), focus_calls.end(), "focus.activate 42"), 1);
}

TEST(SelectionPolish, EndingsWithoutAPasteGiveTheClipboardBack) {
  struct Case {
    const char* name;
    std::function<void(SelectionFixture&)> arrange;
    bool ok;
    std::string reply;  // error text prefix, or "" for null
    bool hud_after;
    std::optional<std::string> clipboard_after;
  };
  const std::vector<Case> cases = {
      // Before: the clipboard kept the captured selection in each of these.
      {"not_signed_in", [](SelectionFixture&) {}, false, "not_signed_in", true, "ORIGINAL"},
      {"token_store_error",
       [](SelectionFixture& f) { f.credentials.set_failure(platform::fake::FakeCredentials::Op::Read, "locked"); },
       false, "read token: locked", true, "ORIGINAL"},
      {"cleanup_fails",
       [](SelectionFixture& f) {
         f.sign_in();
         f.backend.script("POST", "/api/v1/cleanup", Reply::text(500, "down"));
       },
       false, "cleanup HTTP 500", false, "ORIGINAL"},
      {"blank_result",
       [](SelectionFixture& f) {
         f.sign_in();
         f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":" \n "})"));
       },
       true, "", false, "ORIGINAL"},
      // Nothing but control characters: nothing to paste.
      {"control_characters_only",
       [](SelectionFixture& f) {
         f.sign_in();
         f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"\u001b\u0003\u0004"})"));
       },
       true, "", false, "ORIGINAL"},
      // Before: the result stayed on the clipboard.
      {"paste_fails",
       [](SelectionFixture& f) {
         f.sign_in();
         f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Done."})"));
         f.desktop.fail_click = Error("no key for v");
       },
       true, "", false, "ORIGINAL"},
  };
  for (const Case& c : cases) {
    SelectionFixture f;
    c.arrange(f);
    f.capture("some rough words");
    const Answer answer = f.polish();
    EXPECT_EQ(answer.first, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(answer.second, nullptr) << c.name;
    } else {
      EXPECT_THAT(answer.second.get<std::string>(), StartsWith(c.reply)) << c.name;
    }
    EXPECT_EQ(f.hud_visible(), c.hud_after) << c.name;
    EXPECT_EQ(f.clipboard(), c.clipboard_after) << c.name;
    f.pass(10s);
    EXPECT_EQ(f.clipboard(), c.clipboard_after) << c.name;  // the time-out was cancelled
    EXPECT_EQ(f.hud_visible(), c.hud_after) << c.name;
  }
}

// A result holding control characters is pasted without them, and the
// clipboard still comes back.
TEST(SelectionPolish, AResultIsPastedWithoutItsControlCharactersAndTheClipboardComesBack) {
  SelectionFixture f;
  f.sign_in();
  f.backend.script("POST", "/api/v1/cleanup",
                   Reply::json(200, R"({"text":"Polished\u001b[201~ words.\u0003\u0085"})"));
  f.capture("some rough words");

  EXPECT_EQ(f.polish(), kNull);

  EXPECT_EQ(f.desktop.journal_with_prefix("keys.click"), std::vector<std::string>{"keys.click v"});
  EXPECT_EQ(f.clipboard(), "Polished[201~ words.");
  f.pass(900ms);
  EXPECT_EQ(f.clipboard(), "ORIGINAL");
}

TEST(SelectionPolish, BlankResultKeepsTheTargetWindow) {
  SelectionFixture f;
  f.sign_in();
  f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"   "})"));
  f.capture("some rough words");
  EXPECT_EQ(f.polish(), kNull);
  EXPECT_EQ(TARGET_WINDOW.load(), kTargetWindow);
  EXPECT_TRUE(f.desktop.journal_with_prefix("keys.click").empty());
}

TEST(SelectionPolish, NothingStoredRepliesNullButCancelsTheTimeOut) {
  SelectionFixture f;
  WATCHER_HUD_ARMED.store(true);
  const std::uint64_t generation = SELECTION_GENERATION.load();
  EXPECT_EQ(f.polish(), kNull);
  EXPECT_EQ(SELECTION_GENERATION.load(), generation + 1);
  EXPECT_FALSE(WATCHER_HUD_ARMED.load());
  EXPECT_EQ(f.backend.request_count(), 0u);
  EXPECT_EQ(f.clipboard(), "ORIGINAL");
}

TEST(SelectionPolish, AGoneTargetWindowIsNotSwitchedTo) {
  SelectionFixture f;
  f.sign_in();
  f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Done."})"));
  f.capture("some rough words");
  f.focus.close(kTargetWindow);
  EXPECT_EQ(f.polish(), kNull);
  EXPECT_THAT(f.focus.journal(), ::testing::Contains("focus.is_window 42"));
  EXPECT_THAT(f.focus.journal(), ::testing::Not(::testing::Contains("focus.activate 42")));
  EXPECT_EQ(f.desktop.journal_with_prefix("keys.click").size(), 1u);  // pasted where the focus is
}

TEST(SelectionPolish, OwnWindowInFrontLeavesTheResultOnTheClipboard) {
  SelectionFixture f;
  f.sign_in();
  f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Done."})"));
  f.capture("some rough words");
  {
    std::lock_guard lock(f.desktop.mutex());
    f.desktop.foreground_path = "/opt/sayloom/SAYLOOM";
  }
  EXPECT_EQ(f.polish(), kNull);
  f.pass(10s);
  EXPECT_EQ(f.clipboard(), "Done.");
  EXPECT_TRUE(f.desktop.journal_with_prefix("keys.click").empty());
}

// Before: the restore wrote the saved text over the user's newer copy.
TEST(SelectionPolish, TheRestoreKeepsANewerCopyOfTheUser) {
  SelectionFixture f;
  f.sign_in();
  f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Done."})"));
  f.capture("some rough words");
  EXPECT_EQ(f.polish(), kNull);
  f.pass(500ms);
  f.set_clipboard("NEWER");
  f.pass(1s);
  EXPECT_EQ(f.clipboard(), "NEWER");
}

// Before: a capture right after a polish saved the pasted result as the
// user's text; its time-out then put the result on the clipboard for good.
TEST(SelectionPolish, ACaptureBeforeTheRestoreKeepsTheUsersText) {
  SelectionFixture f;
  f.sign_in();
  f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Done."})"));
  f.capture("some rough words");
  EXPECT_EQ(f.polish(), kNull);
  f.pass(100ms);
  f.capture("another selection");  // within the 900 ms
  EXPECT_EQ(f.saved_clipboard(), "ORIGINAL");
  f.pass(1s);  // the restore finds the new selection there and leaves it
  EXPECT_EQ(f.clipboard(), "another selection");
  f.pass(6s);
  EXPECT_EQ(f.clipboard(), "ORIGINAL");
}

// Before: the restore took the new capture's copy of the pasted result for
// the paste itself and wrote the saved text over it, in the middle of that
// capture (which then read the user's old text as the selection).
TEST(SelectionPolish, ACaptureOfThePastedResultBeforeTheRestoreKeepsItsCopy) {
  SelectionFixture f;
  f.sign_in();
  f.backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Done."})"));
  f.capture("some rough words");
  EXPECT_EQ(f.polish(), kNull);
  f.pass(100ms);
  f.capture("Done.");  // the result selected again within the 900 ms
  EXPECT_EQ(f.saved_clipboard(), "ORIGINAL");
  f.pass(1s);
  EXPECT_EQ(f.clipboard(), "Done.");
  EXPECT_EQ(f.stored_selection(), "Done.");
  f.pass(6s);
  EXPECT_EQ(f.clipboard(), "ORIGINAL");
}

TEST(SelectionPolish, CommandArgumentMustBeTextOrNull) {
  SelectionFixture f;
  const Answer answer = f.polish({{"translateTo", 5}});
  EXPECT_FALSE(answer.first);
  EXPECT_THAT(answer.second.get<std::string>(), HasSubstr("invalid args `translateTo` for command `cmd_polish_selection`"));
  EXPECT_EQ(f.polish({{"translateTo", nullptr}}), kNull);
}

}  // namespace
}  // namespace sayloom::selection
