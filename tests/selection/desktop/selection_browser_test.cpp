// The selection watcher of the sayloom program over a web page: a text area
// whose text is selected, in the WebKitGTK helper, firefox-esr and chromium
// (see with_display.sh --openbox --keyring --a11y). The watcher finds the
// text area inside the page, offers the heads-up window for its selection,
// and the polish from the heads-up window pastes into the text area.
#include "platform/linux/atspi/a11y_switch.hpp"
#include "platform/linux/atspi/web_views.hpp"
#include "selection/accessibility_switch_keeper.hpp"
#include "selection/desktop/selection_program.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>

#include <cstdlib>

namespace {

using namespace sayloom::testing::selection_desktop;
using sayloom::testing::ChildProcess;
using sayloom::testing::kPageText;
using sayloom::testing::Reply;
using sayloom::testing::WebView;
using sayloom::testing::app::eventually;
using sayloom::testing::app::stop;

// Browsers start slowly on a loaded machine; the conditions end the waits.
constexpr std::chrono::seconds kBrowserPatience{120};

// The page reports its text area focused, the watcher finds it editable
// with its whole text selected, and the heads-up window comes up.
void expect_the_text_area_offered(const Program& program) {
  ASSERT_TRUE(eventually([] { return sayloom::testing::window_title_contains("focused"); }, kBrowserPatience))
      << "the page never reported its text area focused";
  const std::string selection = "editable=true selLen=" + std::to_string(kPageText.size()) + " valid=true";
  ASSERT_TRUE(eventually([&] { return count(program.log_text(), selection) > 0; }, kBrowserPatience))
      << program.log_text();
  EXPECT_TRUE(eventually(hud_shown, kPatience)) << program.log_text();
}

class WatcherInAPage : public ::testing::TestWithParam<WebView> {};

TEST_P(WatcherInAPage, OffersTheSelectionAndPastesThePolish) {
  store_token();
  Program program(/*auto_popup=*/true);
  program.backend.script("POST", "/api/v1/cleanup", Reply::json(200, std::string(R"({"text":")") + kPolished + "\"}"));
  pid_t pid = program.start();
  ASSERT_TRUE(program.wait_log("selection watcher started")) << program.log_text();

  ChildProcess view = sayloom::testing::start_web_view(GetParam(), program.root(), kPolished);
  ASSERT_NO_FATAL_FAILURE(expect_the_text_area_offered(program));

  ASSERT_TRUE(program.wait_log("page-test selection-hud: loaded")) << program.log_text();
  program.polish_from_the_hud();
  ASSERT_TRUE(program.wait_log("page-test selection-hud: polish null")) << program.log_text();
  EXPECT_TRUE(eventually([] { return sayloom::testing::window_title_contains("pasted"); }, kPatience))
      << program.log_text();
  ASSERT_EQ(program.backend.request_count(), 1u);
  auto request = program.backend.requests()[0];
  ASSERT_TRUE(request.json);
  EXPECT_EQ((*request.json)["transcript"], std::string(kPageText));
  EXPECT_THAT(program.log_text(), ::testing::Not(::testing::HasSubstr("nothing has the focus")));

  view.stop();
  stop(pid);
}

INSTANTIATE_TEST_SUITE_P(WebViews, WatcherInAPage,
                         ::testing::Values(WebView::WebKit, WebView::Firefox, WebView::Chromium),
                         [](const auto& param_info) {
                           return std::string(sayloom::testing::web_view_name(param_info.param));
                         });

// The selection hotkey over the text area's selection and "Polish" clicked
// in the heads-up window, ten times in a row: every polish arrives in the
// text area (one input event each), the first ones of a fresh browser too.
// Before every second click the user has put another window in front, so
// that the browser is brought back before the paste.
class PolishInAPage : public ::testing::TestWithParam<WebView> {};

TEST_P(PolishInAPage, TenPolishesInARowEachArrive) {
  constexpr int kRounds = 10;
  store_token();
  Program program(/*auto_popup=*/true);
  for (int round = 1; round <= kRounds; ++round) {
    program.backend.script("POST", "/api/v1/cleanup",
                           Reply::json(200, std::string(R"({"text":")") + kPolished + " " + std::to_string(round) +
                                                "\"}"));
  }
  pid_t pid = program.start();
  ASSERT_TRUE(program.wait_log("selection hotkey \"Control+Alt+P\" registered")) << program.log_text();
  ChildProcess another = ChildProcess::start({"xterm", "-T", "another window", "-geometry", "40x5+0+0"});
  ASSERT_TRUE(eventually([] { return sayloom::testing::window_title_contains("^another window$"); }, kPatience));
  ChildProcess view = sayloom::testing::start_web_view(GetParam(), program.root(), kPolished);
  ASSERT_TRUE(eventually([] { return sayloom::testing::window_title_contains("focused"); }, kBrowserPatience))
      << "the page never reported its text area focused";
  // A browser window that opens while another is active may be left behind.
  sayloom::testing::run_command({"xdotool", "search", "--name", "focused", "windowactivate", "--sync"}, 20s);

  std::string before(kPageText);
  int arrived = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("polish " + std::to_string(round));
    // The text area's whole text selected (the page selects it at first).
    if (round > 1) key("ctrl+a");
    program.trigger_capture();
    ASSERT_TRUE(program.wait_log("selection capture: saved=", static_cast<std::size_t>(round))) << program.log_text();
    ASSERT_TRUE(eventually(hud_shown, kPatience)) << program.log_text();
    ASSERT_TRUE(program.wait_log("page-test selection-hud: loaded")) << program.log_text();
    if (round % 2 == 0) {
      auto r = sayloom::testing::run_command(
          {"xdotool", "search", "--name", "^another window$", "windowactivate", "--sync"}, 20s);
      ASSERT_EQ(r.status, std::optional<int>(0)) << r.output;
    }
    ASSERT_NO_FATAL_FAILURE(program.click_polish());
    ASSERT_TRUE(program.wait_log("paste: Ctrl+V dispatched", static_cast<std::size_t>(round))) << program.log_text();
    ASSERT_EQ(program.backend.request_count(), static_cast<std::size_t>(round));
    const auto request = program.backend.requests()[static_cast<std::size_t>(round - 1)];
    ASSERT_TRUE(request.json);
    EXPECT_EQ((*request.json)["transcript"], before);
    // "pasted N - Chromium", "pasted N — Mozilla Firefox".
    const std::string pasted = "pasted " + std::to_string(arrived + 1) + " ";
    if (eventually([&] { return sayloom::testing::window_title_contains(pasted); }, kPatience)) {
      ++arrived;
      before = std::string(kPolished) + " " + std::to_string(round);
    } else {
      ADD_FAILURE() << "the polish did not arrive\n" << program.log_text();
    }
    ASSERT_TRUE(eventually([] { return !hud_shown(); }, kPatience));
  }
  EXPECT_EQ(arrived, kRounds);

  view.stop();
  another.stop();
  stop(pid);
}

INSTANTIATE_TEST_SUITE_P(Browsers, PolishInAPage, ::testing::Values(WebView::Chromium, WebView::Firefox),
                         [](const auto& param_info) {
                           return std::string(sayloom::testing::web_view_name(param_info.param));
                         });

// The desktop's accessibility switch starts off, as on a fresh desktop, and
// nothing in the browser's environment asks for accessibility: the program
// turns the switch on (so firefox started after it shows its page), offers
// the text area's selection, and turns the switch off again when it quits.
// The switch lives in the desktop settings under HOME: with_display.sh gives
// this test a HOME, dconf and session bus of its own.
TEST(WatcherInFirefox, TurnsTheDesktopsAccessibilitySwitchOnAndBackOffAtQuit) {
  const char* home = std::getenv("HOME");
  const passwd* user = getpwuid(getuid());
  ASSERT_TRUE(home != nullptr && user != nullptr && std::string(home) != user->pw_dir)
      << "the user's own desktop settings would be changed";
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
    const std::string own_home = std::string(user->pw_dir) + "/";
    ASSERT_NE((std::string(config) + "/").rfind(own_home, 0), 0u) << "the user's own desktop settings would be changed";
  }
  sayloom::platform::atspi::DBusAccessibilitySwitch desktop_switch;
  ASSERT_EQ(desktop_switch.is_enabled().value_or(true), false) << "a fresh desktop has the switch off";

  store_token();
  Program program(/*auto_popup=*/true);
  program.backend.script("POST", "/api/v1/cleanup", Reply::json(200, std::string(R"({"text":")") + kPolished + "\"}"));
  pid_t pid = program.start();
  ASSERT_TRUE(program.wait_log(std::string(sayloom::selection::kSwitchedOnLine))) << program.log_text();
  EXPECT_EQ(desktop_switch.is_enabled().value_or(false), true);

  ChildProcess view = sayloom::testing::start_web_view(WebView::Firefox, program.root(), kPolished,
                                                       /*ask_for_accessibility=*/false);
  ASSERT_NO_FATAL_FAILURE(expect_the_text_area_offered(program));
  EXPECT_THAT(program.log_text(), ::testing::Not(::testing::HasSubstr("no active window")));

  // Quit; the switch is off again, and said so once.
  ASSERT_TRUE(program.wait_log("page-test selection-hud: loaded")) << program.log_text();
  program.send("emit sayloom-test-quit");
  int status = 0;
  const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kPatience);
  if (!ended) stop(pid);
  ASSERT_TRUE(ended) << program.log_text();
  EXPECT_EQ(count(program.log_text(), std::string(sayloom::selection::kSwitchedOnLine)), 1u);
  EXPECT_EQ(count(program.log_text(), std::string(sayloom::selection::kSwitchedOffLine)), 1u) << program.log_text();
  EXPECT_EQ(desktop_switch.is_enabled().value_or(true), false);
  view.stop();
}

}  // namespace
