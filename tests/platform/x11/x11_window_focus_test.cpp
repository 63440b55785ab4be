// The foreground window on a real X11 desktop: Xvfb with and without a
// window manager (openbox), and GTK programs with a focused entry.
#include "platform/linux/x11/x11_window_focus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/x11/desktop_session.hpp"

// After gtest: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

// A window manager that names a window active as soon as it is asked to
// and gives it the keyboard focus only `focus_lag` later (a busy manager, or
// a client that takes the focus itself on WM_TAKE_FOCUS). It manages nothing
// else: the windows are its own.
class LaggingManager {
 public:
  explicit LaggingManager(std::chrono::milliseconds focus_lag) : lag_(focus_lag) {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) return;
    const Window root = DefaultRootWindow(dpy_);
    check_ = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom check_atom = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(dpy_, root, check_atom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&check_), 1);
    Atom supported = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(dpy_, root, XInternAtom(dpy_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&supported), 1);
    XSelectInput(dpy_, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~LaggingManager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // A mapped top-level window of the manager's own.
  Window new_window() {
    std::lock_guard lock(mutex_);
    const Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(dpy_, w);
    XSync(dpy_, False);
    return w;
  }
  // Gives `w` the keyboard focus and names it active at once.
  void focus_now(Window w) {
    std::lock_guard lock(mutex_);
    name_active(w);
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  void name_active(Window w) {
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
  }
  void run() {
    const Atom active_atom = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    Window pending = 0;
    auto focus_at = std::chrono::steady_clock::now();
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        while (XPending(dpy_) > 0) {
          XEvent event;
          XNextEvent(dpy_, &event);
          if (event.type == ClientMessage && event.xclient.message_type == active_atom) {
            pending = event.xclient.window;
            name_active(pending);
            XFlush(dpy_);
            focus_at = std::chrono::steady_clock::now() + lag_;
          }
        }
        if (pending != 0 && std::chrono::steady_clock::now() >= focus_at) {
          XSetInputFocus(dpy_, pending, RevertToParent, CurrentTime);
          XFlush(dpy_);
          pending = 0;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::chrono::milliseconds lag_;
  Display* dpy_ = nullptr;
  Window check_ = 0;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The window is brought back with the keyboard focus: keys sent right after
// reach it, also when the manager names it active before the focus is there.
TEST(X11WindowFocusActivation, ReturnsOnceTheWindowHasTheKeyboardFocusNotOnlyTheManagersWord) {
  DesktopSession session(/*with_session_bus=*/false);
  LaggingManager manager(std::chrono::milliseconds(400));
  ASSERT_TRUE(manager.ok());
  const Window target = manager.new_window();
  const Window other = manager.new_window();
  manager.focus_now(other);

  platform::x11::X11WindowFocus focus(platform::x11::X11WindowFocus::Options{std::chrono::seconds(15)});
  ASSERT_TRUE(focus.activate_window(static_cast<platform::WindowId>(target)));

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focused, &revert);
  XCloseDisplay(dpy);
  EXPECT_EQ(focused, target) << "a key sent now would go to the window that had the focus";
  EXPECT_EQ(focus.foreground_window(), static_cast<platform::WindowId>(target));
}

}  // namespace
}  // namespace sayloom::testing
