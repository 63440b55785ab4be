// The selection watcher of the sayloom program over a web page: a text area
// whose text is selected, in the WebKitGTK helper, firefox-esr and chromium
// (see with_display.sh --openbox --keyring --a11y). The watcher finds the
// text area inside the page, offers the heads-up window for its selection,
// and the polish from the heads-up window pastes into the text area.
#include "platform/linux/atspi/web_views.hpp"
#include "selection/desktop/selection_program.hpp"

#include <gtest/gtest.h>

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

class WatcherInAPage : public ::testing::TestWithParam<WebView> {};

TEST_P(WatcherInAPage, OffersTheSelectionAndPastesThePolish) {
  store_token();
  Program program(/*auto_popup=*/true);
  program.backend.script("POST", "/api/v1/cleanup", Reply::json(200, std::string(R"({"text":")") + kPolished + "\"}"));
  pid_t pid = program.start();
  ASSERT_TRUE(program.wait_log("selection watcher started")) << program.log_text();

  ChildProcess view = sayloom::testing::start_web_view(GetParam(), program.root(), kPolished);
  ASSERT_TRUE(eventually([] { return sayloom::testing::window_title_contains("focused"); }, kBrowserPatience))
      << "the page never reported its text area focused";

  // The text area, editable, with its whole text selected.
  const std::string selection = "editable=true selLen=" + std::to_string(kPageText.size()) + " valid=true";
  ASSERT_TRUE(eventually([&] { return count(program.log_text(), selection) > 0; }, kBrowserPatience))
      << program.log_text();
  EXPECT_TRUE(eventually(hud_shown, kPatience)) << program.log_text();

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

}  // namespace
