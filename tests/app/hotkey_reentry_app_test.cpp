// Entering the current hotkeys again in the settings page of the real
// program, with real key presses: the program's grabs would take the keys
// from the page (and the selection hotkey's Ctrl+C would land in it), so
// while a capture button is armed they are released, and every end of the
// capture takes them back: the page's own end, its window closed, and a page
// that hangs and stops renewing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/overlays/screen.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"
#include "support/x11_windows/x11_windows.hpp"

// After gtest: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using sayloom::testing::app::eventually;
using sayloom::testing::app::read_whole_file;
using sayloom::testing::app::stop;

constexpr const char* kReleased = "hotkeys released while a hotkey is entered";

struct Sandbox : sayloom::testing::app::AppSandbox {
  Sandbox()
      : AppSandbox(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD),
                   {.name = "hotkey-reentry", .own_runtime_dir = true}) {
    fs::create_directories(root() / "cfg" / "Sayloom");
    fs::create_directories(root() / "tmp");
    add_env("TMPDIR=" + (root() / "tmp").string());  // where recordings would go
    std::ofstream(root() / "cfg" / "Sayloom" / "config.json")
        << R"({"backend_url":"https://backend.invalid","language":"en","hotkey":"Control+Space","preset":"fast",)"
           R"("remove_fillers":true,"launch_at_login":false,"preferred_mic":null,"has_completed_onboarding":false,)"
           R"("selection_hotkey":"Control+Alt+P"})";
  }

  std::size_t log_count(const std::string& needle) const {
    const std::string text = log_text();
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }
  // The program holds its hotkeys back for a capture (its last word on them).
  bool paused() const {
    const std::string text = log_text();
    const std::size_t released = text.rfind(kReleased);
    const std::size_t taken = text.rfind("hotkeys taken back");
    return released != std::string::npos && (taken == std::string::npos || taken < released);
  }
  std::string config() const { return read_whole_file(root() / "cfg" / "Sayloom" / "config.json"); }
  bool any_recording() const {
    for (const auto& entry : fs::directory_iterator(root() / "tmp")) {
      if (entry.path().extension() == ".wav") return true;
    }
    return log_has("recording \u2192");
  }
};

// The onboarding page opens the settings; the settings page shows its
// Hotkey tab and runs `steps` (after `arm`, which arms a button and reports
// "armed NAME", and `entered`, which waits until that button has a hotkey
// and reports "NAME button TEXT").
std::string settings_script(const std::string& steps) {
  return R"JS(
    const T = window.__sayloomTest;
    (async () => {
      if (location.pathname === "/onboarding.html") await sayloom.invoke("cmd_open_settings");
      if (location.pathname !== "/settings.html") return;
      await window.__settingsLoaded;
      document.querySelector("[data-tab=hotkey]").click();
      const arm = async (id, name) => { document.getElementById(id).click(); await T.report("armed " + name); };
      const entered = async (id, name) => {
        for (;;) {
          const text = document.getElementById(id).textContent;
          if (!text.startsWith("Press") && !text.includes("now press")) return T.report(name + " button " + text);
          await new Promise((r) => setTimeout(r, 50));
        }
      };
  )JS" + steps + R"JS(
    })();
  )JS";
}

// The keyboard to the settings window (no window manager: focus and pointer).
bool focus_settings() {
  return std::system("xdotool search --onlyvisible --name '^Sayloom$' windowfocus --sync "
                     "mousemove --window %1 200 200") == 0;
}

// Another application's window with the keyboard focus, recording whether a
// Ctrl+C press reached it.
class OtherApp {
 public:
  OtherApp() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 900, 600, 200, 100, 0, 0, 0xffffff);
    XStoreName(display_, window_, "Other app");
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent event;
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
  }
  ~OtherApp() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OtherApp(const OtherApp&) = delete;
  OtherApp& operator=(const OtherApp&) = delete;

  void focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // Presses Ctrl+C with xdotool; true when this window got it.
  bool gets_ctrl_c() {
    focus();
    if (std::system("xdotool key ctrl+c") != 0) return false;
    const KeyCode c = XKeysymToKeycode(display_, XK_c);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress && event.xkey.keycode == c && (event.xkey.state & ControlMask) != 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// A look at the settings window for a person (a PPM in $SAYLOOM_SCREENSHOT_DIR).
void shot(const std::string& name) {
  const char* dir = std::getenv("SAYLOOM_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == '\0') return;
  namespace screen = sayloom::testing::screen;
  if (std::optional<screen::Rect> where = screen::find_window("Sayloom", 720, 540)) {
    if (auto picture = screen::Picture::grab(*where)) picture->save_ppm(std::string(dir) + "/" + name + ".ppm");
  }
}

// The press debounce of each hotkey is 400 ms.
constexpr auto kPastDebounce = std::chrono::milliseconds(450);

TEST(SayloomHotkeyReentry, TheCurrentHotkeysEnteredAgainStayAndStartNothing) {
  Sandbox box;
  box.page_script(settings_script(R"JS(
      await arm("selection-hotkey-btn", "selection");
      await entered("selection-hotkey-btn", "selection");
      await arm("hotkey-btn", "dictation");
      await entered("hotkey-btn", "dictation");
      await arm("hotkey-btn", "until closed");
  )JS"));
  pid_t pid = box.start();
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test settings: armed selection"); })) << box.log_text();
  ASSERT_TRUE(focus_settings());
  ASSERT_TRUE(eventually([&] { return box.paused(); })) << box.log_text();
  shot("settings-hotkey-reentry-armed");

  ASSERT_EQ(std::system("xdotool key ctrl+alt+p"), 0);
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test settings: selection button "); })) << box.log_text();
  EXPECT_TRUE(box.log_has("page-test settings: selection button Ctrl+Alt+P")) << box.log_text();
  ASSERT_TRUE(eventually([&] { return box.config().find(R"("selection_hotkey": "Ctrl+Alt+P")") != std::string::npos; }))
      << box.config();

  ASSERT_TRUE(eventually([&] { return box.log_count(kReleased) >= 2 && box.paused(); }))
      << box.log_text();
  ASSERT_EQ(std::system("xdotool key ctrl+space"), 0);
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test settings: dictation button "); })) << box.log_text();
  EXPECT_TRUE(box.log_has("page-test settings: dictation button Ctrl+Space")) << box.log_text();
  ASSERT_TRUE(eventually([&] { return box.config().find(R"("hotkey": "Ctrl+Space")") != std::string::npos; }))
      << box.config();
  shot("settings-hotkey-reentry-done");

  // Nothing ran: no recording, no selection capture (no Ctrl+C sent).
  EXPECT_FALSE(box.log_has("hotkey pressed")) << box.log_text();
  EXPECT_FALSE(box.log_has("selection capture")) << box.log_text();
  EXPECT_FALSE(box.any_recording());

  // The page armed a button again; its window is closed before any key.
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test settings: armed until closed") &&
                                      box.log_count(kReleased) >= 3 && box.paused(); }))
      << box.log_text();
  ASSERT_TRUE(sayloom::testing::x11::close_window("Sayloom"));
  ASSERT_TRUE(eventually([&] { return !box.paused(); })) << box.log_text();
  EXPECT_FALSE(box.log_has("the capture timed out")) << "the closed window ended it";

  // Ctrl+C belongs to the other applications; both hotkeys work.
  OtherApp other;
  EXPECT_TRUE(other.gets_ctrl_c());
  ASSERT_EQ(std::system("xdotool key ctrl+alt+p"), 0);
  EXPECT_TRUE(eventually([&] { return box.log_count("selection hotkey pressed") == 1; })) << box.log_text();
  std::this_thread::sleep_for(kPastDebounce);
  ASSERT_EQ(std::system("xdotool key ctrl+space"), 0);
  EXPECT_TRUE(eventually([&] { return box.log_count("[INFO] hotkey pressed") == 1; })) << box.log_text();
  stop(pid);
}

// A page that hangs while armed stops renewing: the hotkeys come back a few
// seconds later, and a selection hotkey pressed over the program's own window
// sends it no Ctrl+C.
TEST(SayloomHotkeyReentry, AHungPageGivesTheHotkeysBackByItself) {
  Sandbox box;
  box.page_script(settings_script(R"JS(
      await arm("selection-hotkey-btn", "selection");
      while (!document.hasFocus()) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 300));
      await T.report("hanging");
      const end = Date.now() + 15000;
      while (Date.now() < end) {}
  )JS"));
  pid_t pid = box.start();
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test settings: armed selection"); })) << box.log_text();
  ASSERT_TRUE(focus_settings());
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test settings: hanging"); })) << box.log_text();
  EXPECT_TRUE(box.log_has(kReleased));
  ASSERT_TRUE(eventually([&] { return box.log_has("hotkeys taken back (the capture timed out)"); },
                         std::chrono::seconds(10)))
      << box.log_text();

  ASSERT_EQ(std::system("xdotool key ctrl+alt+p"), 0);
  EXPECT_TRUE(eventually([&] { return box.log_has("selection capture: foreground is self \u2014 no Ctrl+C"); }))
      << box.log_text();
  ASSERT_EQ(std::system("xdotool key ctrl+space"), 0);
  EXPECT_TRUE(eventually([&] { return box.log_has("[INFO] hotkey pressed"); })) << box.log_text();
  stop(pid);
}

}  // namespace
