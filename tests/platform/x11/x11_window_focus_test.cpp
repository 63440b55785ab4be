// The foreground window on a real X11 desktop: Xvfb with and without a
// window manager (openbox), and GTK programs with a focused entry.
#include "platform/linux/x11/x11_window_focus.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/x11/desktop_session.hpp"

namespace sayloom::testing {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Both desktops run the same checks; `with_manager` starts openbox.
class X11WindowFocusTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<DesktopSession>(/*with_session_bus=*/false);
    if (GetParam()) {
      manager_ = ChildProcess::start({"openbox", "--sm-disable"});
      ASSERT_TRUE(eventually([] {
        auto r = run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 10s);
        return r.status == 0 && r.output.find("window id") != std::string::npos;
      })) << "openbox did not start";
    }
  }
  void TearDown() override {
    focus_.reset();  // its connection closes before the server goes
    manager_.stop();
    session_.reset();
  }

  std::unique_ptr<DesktopSession> session_;
  ChildProcess manager_;
  // The window manager of a test desktop shares two loaded cores with other
  // desktops: a generous wait, which an active window ends at once.
  std::unique_ptr<platform::x11::X11WindowFocus> focus_ =
      std::make_unique<platform::x11::X11WindowFocus>(
          platform::x11::X11WindowFocus::Options{std::chrono::seconds(15)});
};

// The window in front once it is `helper`'s own (its _NET_WM_PID): right after
// a start the manager may still name another window for a moment.
platform::WindowId front_window_of(platform::x11::X11WindowFocus& focus, const EntryHelper& helper) {
  platform::WindowId front = platform::kNoWindow;
  const bool found = eventually([&] {
    front = focus.foreground_window();
    if (front == platform::kNoWindow) return false;
    auto r = run_command({"xprop", "-id", std::to_string(front), "_NET_WM_PID"}, 10s);
    return r.status == 0 && r.output.find("= " + std::to_string(helper.process.pid())) != std::string::npos;
  });
  return found ? front : platform::kNoWindow;
}

TEST_P(X11WindowFocusTest, NamesTheWindowInFrontAndBringsAnotherBack) {
  auto first = EntryHelper::start(session_->temp_dir());
  const platform::WindowId first_window = front_window_of(*focus_, first);
  ASSERT_NE(first_window, platform::kNoWindow);
  EXPECT_TRUE(focus_->is_window(first_window));

  auto second = EntryHelper::start(session_->temp_dir());
  const platform::WindowId second_window = front_window_of(*focus_, second);
  ASSERT_NE(second_window, platform::kNoWindow);
  ASSERT_NE(second_window, first_window);

  EXPECT_TRUE(focus_->activate_window(first_window));
  EXPECT_EQ(focus_->foreground_window(), first_window);
  EXPECT_TRUE(focus_->activate_window(second_window));
  EXPECT_EQ(focus_->foreground_window(), second_window);

  first.process.stop();
  EXPECT_TRUE(eventually([&] { return !focus_->is_window(first_window); }));
  EXPECT_FALSE(focus_->activate_window(first_window));
  EXPECT_FALSE(focus_->is_window(platform::kNoWindow));
  EXPECT_FALSE(focus_->activate_window(platform::kNoWindow));
}

INSTANTIATE_TEST_SUITE_P(Desktops, X11WindowFocusTest, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "openbox" : "no_window_manager"; });

}  // namespace
}  // namespace sayloom::testing
