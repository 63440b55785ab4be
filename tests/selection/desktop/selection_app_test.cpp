// The selection features of the sayloom program on a real desktop (see
// with_display.sh --openbox --keyring --a11y): a GTK entry holds a selected
// sentence, "ORIGINAL" is on the clipboard, the program captures the
// selection, shows its heads-up window, pastes the backend's polished text
// over the selection and gives the clipboard back; the time-out gives it
// back too, and leaves a newer copy alone; the watcher offers the heads-up
// window on its own. Each test starts the program once and checks several
// things with it.
#include "selection/desktop/selection_program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/secret/secret_credentials.hpp"
#include "platform/linux/x11/x11_clipboard.hpp"
#include "platform/x11/child_process.hpp"
#include "platform/x11/desktop_session.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"
#include "support/test_backend/test_backend.hpp"
#include "support/x11_windows/x11_windows.hpp"

// After gtest: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

using namespace sayloom::testing::selection_desktop;
using namespace std::chrono_literals;
using sayloom::testing::EntryHelper;
using sayloom::testing::Reply;
using sayloom::testing::app::eventually;
using sayloom::testing::app::stop;
using ::testing::HasSubstr;

TEST(SelectionOnTheDesktop, CapturePolishTimeOutAndTheUsersClipboard) {
  store_token();
  Program program(/*auto_popup=*/false);
  program.backend.script("POST", "/api/v1/cleanup", Reply::json(200, std::string(R"({"text":")") + kPolished + "\"}"));
  pid_t pid = program.start();
  ASSERT_TRUE(program.wait_log("selection watcher started")) << program.log_text();

  sayloom::platform::x11::X11Clipboard clipboard;
  ASSERT_TRUE(clipboard.write_text("ORIGINAL").ok());
  auto entry = EntryHelper::start(program.root(), kSentence, /*select_all=*/true);

  // 1. Capture, then polish from the heads-up window.
  program.trigger_capture();
  ASSERT_TRUE(program.wait_log("selection capture: saved=Some(8)B captured=Some(25)B")) << program.log_text();
  EXPECT_TRUE(eventually(hud_shown, kPatience));
  ASSERT_TRUE(program.wait_log("page-test selection-hud: loaded")) << program.log_text();
  program.polish_from_the_hud();
  ASSERT_TRUE(program.wait_log("page-test selection-hud: polish null")) << program.log_text();
  EXPECT_EQ(entry.wait_for_text(kPolished, kPatience), kPolished);
  EXPECT_TRUE(eventually([] { return !hud_shown(); }, kPatience));
  EXPECT_EQ(clipboard_is(clipboard, "ORIGINAL"), "ORIGINAL");  // 900 ms after the paste
  ASSERT_EQ(program.backend.request_count(), 1u);
  auto request = program.backend.requests()[0];
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");
  ASSERT_TRUE(request.json);
  EXPECT_EQ((*request.json)["transcript"], kSentence);
  EXPECT_THAT(program.log_text(), HasSubstr("paste: Ctrl+V dispatched (proc=\"sayloom-entry-helper\""));

  // 2. Two captures a second apart, no polish: the time-out gives
  //    "ORIGINAL" back, not the first capture's selection.
  key("ctrl+a");
  program.trigger_capture();
  ASSERT_TRUE(program.wait_log("selection capture: saved=Some(8)B captured=Some(18)B")) << program.log_text();
  std::this_thread::sleep_for(1s);
  program.trigger_capture();
  ASSERT_TRUE(program.wait_log("selection capture: saved=Some(18)B captured=Some(18)B")) << program.log_text();
  EXPECT_TRUE(hud_shown());
  EXPECT_EQ(clipboard_is(clipboard, "ORIGINAL"), "ORIGINAL");
  EXPECT_TRUE(eventually([] { return !hud_shown(); }, kPatience));

  // 3. A copy of the user's own during the six seconds stays.
  program.trigger_capture();
  ASSERT_TRUE(program.wait_log("selection capture: saved=Some(8)B captured=Some(18)B", 2)) << program.log_text();
  EXPECT_TRUE(eventually(hud_shown, kPatience));
  ASSERT_TRUE(clipboard.write_text("NEWER").ok());
  EXPECT_TRUE(eventually([] { return !hud_shown(); }, kPatience));
  std::this_thread::sleep_for(500ms);  // what a late write back would need
  EXPECT_EQ(clipboard.read_text(), "NEWER");
  EXPECT_EQ(entry.text(), kPolished);  // nothing typed into the entry meanwhile

  stop(pid);
}

TEST(SelectionOnTheDesktop, TheWatcherOffersTheHudAndTakesItDown) {
  Program program(/*auto_popup=*/true);
  pid_t pid = program.start();
  ASSERT_TRUE(program.wait_log("selection watcher started")) << program.log_text();

  auto entry = EntryHelper::start(program.root(), kSentence, /*select_all=*/true);
  ASSERT_TRUE(program.wait_log("selection-watch: proc=sayloom-entry-helper ct=50004 edit=true valPat=true/true "
                               "textPat=true editable=true selLen=25 valid=true"))
      << program.log_text();
  EXPECT_TRUE(eventually(hud_shown, kPatience)) << program.log_text();

  key("End");  // the selection goes: three polls later the offer is taken down
  ASSERT_TRUE(program.wait_log("selLen=0 valid=false")) << program.log_text();
  EXPECT_TRUE(eventually([] { return !hud_shown(); }, kPatience)) << program.log_text();
  EXPECT_EQ(entry.text(), kSentence);
  stop(pid);
}

// A keyboard layout ("us", "ru", "us,ru") with group `group` (0-based) locked.
void set_layout(const std::string& layout, int group) {
  auto r = run_command({"setxkbmap", "-layout", layout}, 20s);
  ASSERT_EQ(r.status, std::optional<int>(0)) << r.output;
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XkbLockGroup(dpy, XkbUseCoreKbd, static_cast<unsigned>(group));
  XSync(dpy, False);
  XkbStateRec state{};
  XkbGetState(dpy, XkbUseCoreKbd, &state);
  XCloseDisplay(dpy);
  ASSERT_EQ(state.group, group);
}

// The copy and paste keys are found by the letters they type, so they work
// when the group in use has no Latin letters: "ru" alone, and "us,ru" with
// its second group active.
TEST(SelectionOnTheDesktop, CaptureAndPasteWorkWithoutALatinGroup) {
  store_token();
  Program program(/*auto_popup=*/false);
  program.backend.script("POST", "/api/v1/cleanup", Reply::json(200, std::string(R"({"text":")") + kPolished + "\"}"));
  pid_t pid = program.start();
  ASSERT_TRUE(program.wait_log("selection watcher started")) << program.log_text();
  sayloom::platform::x11::X11Clipboard clipboard;

  struct Case {
    const char* layout;
    int group;
  };
  struct BackToUs {
    ~BackToUs() { set_layout("us", 0); }
  } back_to_us;
  std::size_t round = 0;
  for (const Case& c : {Case{"ru", 0}, Case{"us,ru", 1}}) {
    SCOPED_TRACE(c.layout);
    ++round;
    ASSERT_NO_FATAL_FAILURE(set_layout(c.layout, c.group));
    ASSERT_TRUE(clipboard.write_text("ORIGINAL").ok());
    auto entry = EntryHelper::start(program.root(), kSentence, /*select_all=*/true);
    // The last round's polish took the heads-up window down.
    ASSERT_TRUE(eventually([] { return !hud_shown(); }, kPatience));

    program.send("capture");
    ASSERT_TRUE(eventually(
        [&] {
          const std::string log = program.log_text();
          return count(log, "selection capture: saved=") + count(log, "selection capture (Ctrl+C) failed") >= round;
        },
        kPatience));
    EXPECT_THAT(program.log_text(), ::testing::Not(HasSubstr("SendInput injected")));
    EXPECT_EQ(count(program.log_text(), "selection capture: saved=Some(8)B captured=Some(25)B"), round)
        << program.log_text();
    // Polish as the user does: once the heads-up window is up. The capture
    // logs its text before it stores the selection and shows the window;
    // the page's "loaded" stays from the first round, so it orders nothing.
    ASSERT_TRUE(eventually(hud_shown, kPatience)) << program.log_text();
    ASSERT_TRUE(program.wait_log("page-test selection-hud: loaded")) << program.log_text();
    program.polish_from_the_hud();
    ASSERT_TRUE(program.wait_log("page-test selection-hud: polish null", round)) << program.log_text();
    EXPECT_EQ(entry.wait_for_text(kPolished, kPatience), kPolished);
    EXPECT_EQ(clipboard_is(clipboard, "ORIGINAL"), "ORIGINAL");
  }
  stop(pid);
}

// Text that the accessibility tree calls not editable is never offered,
// however long its selection: a selectable label (no editable text at all)
// and an entry made read-only.
TEST(SelectionOnTheDesktop, TheWatcherNeverOffersReadOnlyText) {
  Program program(/*auto_popup=*/true);
  pid_t pid = program.start();
  ASSERT_TRUE(program.wait_log("selection watcher started")) << program.log_text();

  struct Case {
    const char* option;
    const char* signature;
  };
  const Case cases[] = {
      {"--label", "selection-watch: proc=sayloom-entry-helper ct=50020 edit=false valPat=false/false "
                  "textPat=true editable=false selLen=25 valid=false"},
      {"--read-only", "selection-watch: proc=sayloom-entry-helper ct=50004 edit=true valPat=true/false "
                      "textPat=true editable=false selLen=25 valid=false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    auto helper = EntryHelper::start(program.root(), kSentence, /*select_all=*/true, {c.option});
    ASSERT_TRUE(program.wait_log(c.signature)) << program.log_text();
    // Polls go on after the signature line; none of them offers anything.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(hud_shown()) << program.log_text();
    helper.process.stop();
  }
  stop(pid);
}

}  // namespace
