// Global hotkeys and key state on a real X server: a private Xvfb, keys
// typed with xdotool (XTEST), another client's grab opened here.
#include "hotkey/hotkey_text.hpp"
#include "platform/linux/x11/x11_hotkey_manager.hpp"
#include "platform/linux/x11/x11_key_state.hpp"
#include "platform/x11/desktop_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/x11/x_error_trap.hpp"

#include <array>
#include <thread>

namespace sayloom::testing {
namespace {

using namespace std::chrono_literals;
using platform::HotkeyEvent;
using platform::x11::X11HotkeyManager;
using ::testing::ElementsAre;

constexpr std::uint16_t kVkSpace = 0x20;
constexpr std::uint16_t kVkControl = 0x11;
constexpr std::uint16_t kVkLeftControl = 0xA2;
constexpr std::uint16_t kVkLeftWin = 0x5B;

hotkey::ParsedHotkey parsed(std::string_view text) { return hotkey::parse_hotkey(text).value(); }

HotkeyEvent pressed(std::string_view text) { return {parsed(text).id, HotkeyEvent::State::Pressed}; }
HotkeyEvent released(std::string_view text) { return {parsed(text).id, HotkeyEvent::State::Released}; }

void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto result = run_command(args, 20s);
  ASSERT_EQ(result.status, 0) << "xdotool " << args[1] << " " << args.back();
}

class X11Hotkeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new DesktopSession(/*with_session_bus=*/false); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    auto created = X11HotkeyManager::create();
    ASSERT_TRUE(created.ok()) << created.error().long_form();
    manager = std::move(*created);
  }

  // Pumps until `count` events came or `bound` passed; all events seen.
  std::vector<HotkeyEvent> events(std::size_t count, std::chrono::milliseconds bound = 10s) {
    std::vector<HotkeyEvent> seen;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      manager->pump();
      while (auto event = manager->next_event()) seen.push_back(*event);
      std::this_thread::sleep_for(10ms);
    }
    return seen;
  }

  static inline DesktopSession* session_ = nullptr;
  std::unique_ptr<X11HotkeyManager> manager;
  platform::x11::X11KeyState keys;
};

// One press per keystroke, whatever lock is on and whichever modifiers.
TEST_F(X11Hotkeys, KeystrokeGivesOnePressAlsoWithLocksOn) {
  struct Case {
    const char* hotkey;
    const char* keys;
    const char* lock;  // toggled on before and off after; empty: none
  };
  const Case cases[] = {
      {"Control+Space", "ctrl+space", ""},
      {"Control+Space", "ctrl+space", "Num_Lock"},
      {"Control+Space", "ctrl+space", "Caps_Lock"},
      {"Control+Alt+P", "ctrl+alt+p", "Num_Lock"},
      {"Super+Shift+F5", "super+shift+F5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hotkey) + " " + c.lock);
    ASSERT_TRUE(manager->register_hotkey(parsed(c.hotkey)).ok());
    if (*c.lock) xdotool({"key", c.lock});
    xdotool({"key", c.keys});
    EXPECT_THAT(events(2), ElementsAre(pressed(c.hotkey), released(c.hotkey)));
    if (*c.lock) xdotool({"key", c.lock});
    ASSERT_TRUE(manager->unregister_hotkey(parsed(c.hotkey)).ok());
  }
}

// A key held past the auto-repeat delay: one press, one release; the key
// state sees the key and the modifier down, then up.
TEST_F(X11Hotkeys, HeldKeyGivesOnePressAndKeyStateFollowsIt) {
  ASSERT_TRUE(manager->register_hotkey(parsed("Control+Space")).ok());
  xdotool({"keydown", "ctrl+space"});
  EXPECT_THAT(events(1), ElementsAre(pressed("Control+Space")));
  EXPECT_TRUE(keys.is_down(kVkSpace));
  EXPECT_TRUE(keys.is_down(kVkControl));
  EXPECT_TRUE(keys.is_down(kVkLeftControl));
  EXPECT_FALSE(keys.is_down(kVkLeftWin));
  // Long enough for the server to start repeating the key.
  EXPECT_TRUE(events(1, 1500ms).empty());
  xdotool({"keyup", "ctrl+space"});
  EXPECT_THAT(events(1), ElementsAre(released("Control+Space")));
  EXPECT_FALSE(keys.is_down(kVkSpace));
  EXPECT_FALSE(keys.is_down(kVkControl));
}

TEST_F(X11Hotkeys, UnregisteredHotkeyIsQuiet) {
  ASSERT_TRUE(manager->register_hotkey(parsed("Control+Space")).ok());
  ASSERT_TRUE(manager->unregister_hotkey(parsed("Control+Space")).ok());
  xdotool({"key", "ctrl+space"});
  EXPECT_TRUE(events(1, 300ms).empty());
}

TEST_F(X11Hotkeys, RegisteringTheSameCombinationTwiceFails) {
  ASSERT_TRUE(manager->register_hotkey(parsed("Control+Space")).ok());
  auto again = manager->register_hotkey(parsed("ctrl+space"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "hotkey already registered");
  auto unknown = manager->register_hotkey(parsed("Control+F30"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "no key code for F30");
}

// A combination another client grabbed first is refused, and none of the
// grabs made for it (the lock variants) stays behind.
TEST_F(X11Hotkeys, CombinationGrabbedByAnotherClientIsRefusedWithoutLeftovers) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  platform::x11::trap_errors(other);
  const Window root = DefaultRootWindow(other);
  const KeyCode space = XKeysymToKeycode(other, XK_space);
  XGrabKey(other, space, ControlMask, root, False, GrabModeAsync, GrabModeAsync);
  ASSERT_FALSE(platform::x11::sync_and_take_error(other).has_value());

  auto refused = manager->register_hotkey(parsed("Control+Space"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "hotkey already registered by another program");

  // Every lock variant is free: our partial grabs were undone.
  for (unsigned int locks : {LockMask, Mod2Mask, LockMask | Mod2Mask}) {
    XGrabKey(other, space, ControlMask | locks, root, False, GrabModeAsync, GrabModeAsync);
    EXPECT_FALSE(platform::x11::sync_and_take_error(other).has_value()) << "locks " << locks;
  }
  // Once the other client lets go, the combination registers.
  XUngrabKey(other, space, AnyModifier, root);
  XSync(other, False);
  EXPECT_TRUE(manager->register_hotkey(parsed("Control+Space")).ok());
  platform::x11::untrap_errors(other);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace sayloom::testing
