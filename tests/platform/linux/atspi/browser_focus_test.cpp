// The focused text area of a web page, through the real AT-SPI code, in the
// three web views of the desktop (WebKitGTK, firefox-esr, chromium), each on
// a private Xvfb with openbox and the accessibility bus: the probe finds the
// text area (the deepest focused object, not the page around it), calls it
// editable and reads its selection, and a paste arrives in it.
#include "paste/text_insertion.hpp"
#include "platform/linux/atspi/atspi_accessibility.hpp"
#include "platform/linux/atspi/web_views.hpp"
#include "platform/linux/x11/x11_clipboard.hpp"
#include "platform/linux/x11/x11_foreground.hpp"
#include "platform/linux/x11/x11_keyboard.hpp"
#include "platform/x11/desktop_session.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

namespace sayloom::testing {
namespace {

using namespace std::chrono_literals;

// Browsers start slowly on a loaded machine: generous bounds, ended early by
// the condition.
constexpr auto kPatience = 90s;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class BrowserFocus : public ::testing::TestWithParam<WebView> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<DesktopSession>(/*with_session_bus=*/true);
    manager_ = ChildProcess::start({"openbox", "--sm-disable"});
    ASSERT_TRUE(eventually([] {
      auto r = run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 10s);
      return r.status == 0 && r.output.find("window id") != std::string::npos;
    })) << "openbox did not start";
  }
  void TearDown() override {
    view_.stop();
    manager_.stop();
    session_.reset();
  }

  std::unique_ptr<DesktopSession> session_;
  ChildProcess manager_;
  ChildProcess view_;
};

TEST_P(BrowserFocus, FindsTheTextAreaAndPastesIntoIt) {
  const std::string dictated = "dictated into the page";
  view_ = start_web_view(GetParam(), session_->temp_dir(), dictated);
  ASSERT_TRUE(eventually([] { return window_title_contains("focused"); }))
      << "the page never reported its text area focused";

  platform::x11::X11Clipboard clipboard;
  platform::x11::X11Keyboard keyboard;
  platform::x11::X11Foreground foreground;
  platform::atspi::AtspiAccessibility accessibility(
      {.foreground_executable = [&] { return foreground.foreground_executable_path(); }});
  paste::TextInsertion paste{clipboard, keyboard, foreground, accessibility};

  // A browser builds its accessible tree when first asked.
  paste::FocusInfo info;
  const bool found = eventually([&] {
    info = paste.inspect_focused_element();
    return info.selected_text.has_value();
  });
  ASSERT_TRUE(found) << debug_form(info);
  EXPECT_EQ(info.selected_text, std::string(kPageText)) << debug_form(info);
  EXPECT_TRUE(info.editable) << debug_form(info);
  EXPECT_TRUE(info.control_type == platform::kControlTypeEdit ||
              info.control_type == platform::kControlTypeDocument)
      << debug_form(info);
  EXPECT_TRUE(info.has_text_pattern);
  EXPECT_EQ(info.selection_len, static_cast<std::int64_t>(kPageText.size()));

  auto pasted = paste.paste_text(dictated);
  ASSERT_TRUE(pasted.ok()) << fmt::format("{}", pasted.error());
  EXPECT_FALSE(pasted->clipboard_only);
  EXPECT_TRUE(eventually([] { return window_title_contains("pasted"); }))
      << "the text never arrived in the page";
}

INSTANTIATE_TEST_SUITE_P(WebViews, BrowserFocus,
                         ::testing::Values(WebView::WebKit, WebView::Firefox, WebView::Chromium),
                         [](const auto& param_info) { return std::string(web_view_name(param_info.param)); });

}  // namespace
}  // namespace sayloom::testing
