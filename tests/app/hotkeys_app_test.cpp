// The program's hotkeys on the physical keys of their names, as a user with
// a Russian keyboard meets them: the layout has no Latin group, the
// dictation hotkey is F17 (a key the usual keymap calls XF86Launch8), and the
// layout changes while the program runs. Keys are pressed by keycode with
// xdotool: 33 is the P position, 195 the F17 position of the evdev keyboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"

// After gtest: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using sayloom::testing::app::eventually;
using sayloom::testing::app::stop;

struct Sandbox : sayloom::testing::app::AppSandbox {
  Sandbox()
      : AppSandbox(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD),
                   {.name = "hotkeys", .own_runtime_dir = true}) {}

  std::size_t log_count(const std::string& needle) const {
    const std::string text = log_text();
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }
};

bool lock_group(unsigned int group) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XkbLockGroup(display, XkbUseCoreKbd, group);
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  XCloseDisplay(display);
  return state.locked_group == static_cast<int>(group);
}

// The press debounce of each hotkey is 400 ms: a second press of the same
// hotkey must come later to count.
constexpr auto kPastDebounce = std::chrono::milliseconds(450);

TEST(SayloomHotkeys, HotkeysFireOnTheirPhysicalKeysUnderARussianLayoutAndAfterALayoutChange) {
  ASSERT_EQ(std::system("setxkbmap -layout ru"), 0);
  Sandbox box;
  fs::create_directories(box.root() / "cfg" / "Sayloom");
  std::ofstream(box.root() / "cfg" / "Sayloom" / "config.json")
      << R"({"backend_url":"https://backend.invalid","language":"en","hotkey":"F17","preset":"fast",)"
         R"("remove_fillers":true,"launch_at_login":false,"preferred_mic":null,"has_completed_onboarding":true,)"
         R"("selection_hotkey":"Control+Alt+P"})";
  pid_t pid = box.start();
  ASSERT_TRUE(eventually([&] { return box.log_has(R"(selection hotkey "Control+Alt+P" registered (id=589858))"); }))
      << box.log_text();
  EXPECT_TRUE(box.log_has(R"(hotkey "F17" registered (id=176))")) << box.log_text();

  ASSERT_EQ(std::system("xdotool key ctrl+alt+33"), 0);
  EXPECT_TRUE(eventually([&] { return box.log_count("[INFO] selection hotkey pressed") == 1; }));
  ASSERT_EQ(std::system("xdotool key 195"), 0);
  EXPECT_TRUE(eventually([&] { return box.log_count("[INFO] hotkey pressed") == 1; }));

  // A layout change while running: US and Russian, the Russian group active.
  ASSERT_EQ(std::system("setxkbmap -layout us,ru"), 0);
  ASSERT_TRUE(lock_group(1));
  std::this_thread::sleep_for(kPastDebounce);
  ASSERT_EQ(std::system("xdotool key ctrl+alt+33"), 0);
  EXPECT_TRUE(eventually([&] { return box.log_count("[INFO] selection hotkey pressed") == 2; })) << box.log_text();
  stop(pid);
  EXPECT_EQ(box.log_count("[INFO] hotkey pressed"), 1u);
  (void)lock_group(0);
  (void)std::system("setxkbmap -layout us");
}

}  // namespace
