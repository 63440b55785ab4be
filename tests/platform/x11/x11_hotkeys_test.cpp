// Global hotkeys and key state on a real X server: a private Xvfb, keys
// typed with xdotool (XTEST; a number is a keycode, the physical key at that
// position), keyboard layouts set with setxkbmap and the XKB group and locks
// set here, another client's grab opened here.
#include "hotkey/hotkey_text.hpp"
#include "platform/linux/x11/x11_hotkey_manager.hpp"
#include "platform/linux/x11/x11_key_state.hpp"
#include "platform/linux/x11/x11_keyboard.hpp"
#include "platform/x11/desktop_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/x11/x_error_trap.hpp"
#include "platform/linux/x11/x_key_map.hpp"

#include <array>
#include <cstdlib>
#include <functional>
#include <map>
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
constexpr std::uint16_t kVkE = 0x45;
constexpr std::uint16_t kVkP = 0x50;
constexpr std::uint16_t kVkDigit1 = 0x31;

// The keycodes below are those of the evdev keyboard that the X server sets
// up: 33 is the P position (AD10), 26 E (AD03), 10 the digit 1 (AE01).
constexpr const char* kKeycodeCapsLock = "66";

hotkey::ParsedHotkey parsed(std::string_view text) { return hotkey::parse_hotkey(text).value(); }

HotkeyEvent pressed(std::string_view text) { return {parsed(text).id, HotkeyEvent::State::Pressed}; }
HotkeyEvent released(std::string_view text) { return {parsed(text).id, HotkeyEvent::State::Released}; }

void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto result = run_command(args, 20s);
  ASSERT_EQ(result.status, 0) << "xdotool " << args[1] << " " << args.back();
}

void setxkbmap(std::vector<std::string> args) {
  args.insert(args.begin(), "setxkbmap");
  auto result = run_command(args, 20s);
  ASSERT_EQ(result.status, 0) << "setxkbmap " << args.back();
}

class X11Hotkeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new DesktopSession(/*with_session_bus=*/false); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    control = XOpenDisplay(nullptr);
    ASSERT_NE(control, nullptr);
    auto created = X11HotkeyManager::create();
    ASSERT_TRUE(created.ok()) << created.error().long_form();
    manager = std::move(*created);
  }

  // Every test starts from the US layout in its first group, locks off.
  void TearDown() override {
    manager.reset();
    setxkbmap({"-layout", "us", "-option", ""});
    if (control != nullptr) {
      lock_group(0);
      XkbLockModifiers(control, XkbUseCoreKbd, LockMask | num_lock(), 0);
      XSync(control, False);
      XCloseDisplay(control);
    }
  }

  unsigned int num_lock() const {
    const unsigned int mask = XkbKeysymToModifiers(control, XK_Num_Lock);
    return mask != 0 ? mask : Mod2Mask;
  }
  void set_num_lock(bool on) {
    XkbLockModifiers(control, XkbUseCoreKbd, num_lock(), on ? num_lock() : 0);
    XSync(control, False);
  }
  void lock_group(int group) {
    XkbLockGroup(control, XkbUseCoreKbd, static_cast<unsigned int>(group));
    XSync(control, False);
  }
  int locked_group() const {
    XkbStateRec state{};
    XkbGetState(control, XkbUseCoreKbd, &state);
    return state.locked_group;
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
  Display* control = nullptr;  // for the XKB group and locks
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
      {"Super+E", "super+e", ""},
      {"Super+KeyE", "super+e", "Num_Lock"},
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

// While a key that a registered hotkey grabs is down, the hotkey has the
// keyboard: the key state says so, and key injection refuses to send into
// the grab once its wait runs out. Other keys, and a hotkey's key once it is
// unregistered, do not count.
TEST_F(X11Hotkeys, AHeldHotkeyKeyIsToldAndKeyInjectionWaitsForIt) {
  platform::x11::X11Keyboard keyboard{{.held_key_wait = 100ms, .grabbed_key_wait = 300ms}};
  ASSERT_TRUE(manager->register_hotkey(parsed("Control+Space")).ok());
  ASSERT_TRUE(manager->register_hotkey(parsed("Control+Alt+P")).ok());
  struct Case {
    const char* keys;
    bool hotkey_key;
  };
  for (const Case& c : {Case{"ctrl+space", true}, Case{"ctrl+alt+p", true}, Case{"p", true}, Case{"a", false},
                        Case{"ctrl", false}}) {
    SCOPED_TRACE(c.keys);
    EXPECT_FALSE(keys.hotkey_key_down());
    xdotool({"keydown", c.keys});
    EXPECT_EQ(keys.hotkey_key_down(), c.hotkey_key);
    auto session = keyboard.open_injection();
    if (c.hotkey_key) {
      ASSERT_FALSE(session.ok());
      EXPECT_THAT(session.error().message(), ::testing::HasSubstr("a hotkey's key is held down"));
    } else {
      EXPECT_TRUE(session.ok()) << session.error().long_form();
    }
    session = Error("closed");  // the session holds the keyboard until it goes
    xdotool({"keyup", c.keys});
    EXPECT_FALSE(keys.hotkey_key_down());
    EXPECT_TRUE(keyboard.open_injection().ok());
    (void)events(2, 200ms);
  }
  ASSERT_TRUE(manager->unregister_hotkey(parsed("Control+Space")).ok());
  xdotool({"keydown", "ctrl+space"});
  EXPECT_FALSE(keys.hotkey_key_down());
  xdotool({"keyup", "ctrl+space"});
}

// A hotkey sits on the physical key of its name (KeyP: where P is on a US
// keyboard), whatever layout and group is active: it registers, fires, and
// the key state polls that same key for push-to-talk.
TEST_F(X11Hotkeys, HotkeyFiresOnItsPhysicalKeyInEveryLayoutAndGroup) {
  struct Case {
    const char* layout;
    int group;  // locked before the key is pressed
    const char* hotkey;
    const char* keys;
    std::uint16_t vk;  // the main key, as the hold watcher polls it
  };
  const Case cases[] = {
      {"us", 0, "Control+Alt+P", "ctrl+alt+33", kVkP},
      {"ru", 0, "Control+Alt+P", "ctrl+alt+33", kVkP},
      {"ru", 0, "Control+Space", "ctrl+space", kVkSpace},
      {"ru", 0, "Super+KeyE", "super+26", kVkE},
      {"us,ru", 1, "Control+Alt+P", "ctrl+alt+33", kVkP},
      {"us,ru", 1, "Control+Digit1", "ctrl+10", kVkDigit1},
      {"ru,us", 0, "Shift+KeyE", "shift+26", kVkE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " group " + std::to_string(c.group) + " " + c.hotkey);
    setxkbmap({"-layout", c.layout});
    lock_group(c.group);
    auto registered = manager->register_hotkey(parsed(c.hotkey));
    ASSERT_TRUE(registered.ok()) << registered.error().long_form();
    xdotool({"keydown", c.keys});
    EXPECT_THAT(events(1), ElementsAre(pressed(c.hotkey)));
    EXPECT_TRUE(keys.is_down(c.vk));
    xdotool({"keyup", c.keys});
    EXPECT_THAT(events(1), ElementsAre(released(c.hotkey)));
    EXPECT_FALSE(keys.is_down(c.vk));
    EXPECT_EQ(locked_group(), c.group);
    ASSERT_TRUE(manager->unregister_hotkey(parsed(c.hotkey)).ok());
  }
}

// The key positions agree with the US layout: every key named for a
// position is found there, on the same keys as its keysyms except where the
// keysyms mislead (F13-F24 have none of their own: keycodes 191-202; the
// keypad's decimal key gives KP_Decimal only with NumLock, while another
// key, 129, has it at its base level), and the key state polls the same
// keys for the key's virtual-key code.
TEST_F(X11Hotkeys, KeyPositionsAgreeWithTheUsLayout) {
  using namespace platform::x11;
  std::map<std::string_view, unsigned char> unlike_keysyms = {{"NumpadDecimal", 91}};
  for (int f = 13; f <= 24; ++f) {
    unlike_keysyms.emplace(hotkey::kKeyNames[*hotkey::key_code("F" + std::to_string(f))],
                           static_cast<unsigned char>(191 + f - 13));
  }
  std::size_t positioned = 0;
  for (std::string_view name : hotkey::kKeyNames) {
    if (!key_position_of(name)) continue;
    ++positioned;
    SCOPED_TRACE(std::string(name) + " at " + *key_position_of(name));
    const std::vector<unsigned char> at_position = hotkey_keycodes(control, name);
    ASSERT_FALSE(at_position.empty());
    const std::optional<std::uint16_t> vk = virtual_key_of(name);
    if (!vk) continue;  // IntlRo, IntlYen: no keysym of their own
    EXPECT_EQ(polled_keycodes(control, *vk), at_position);
    if (auto unlike = unlike_keysyms.find(name); unlike != unlike_keysyms.end()) {
      EXPECT_THAT(at_position, ElementsAre(unlike->second));
    } else {
      EXPECT_EQ(keycodes_of(control, *vk), at_position);
    }
  }
  EXPECT_EQ(positioned, 26u + 10u + 14u + 24u + 11u);  // letters, digits, punctuation, F-keys, keypad
}

// F13-F24 sit on the key positions of those names, which the usual keymap
// gives other symbols (XF86Tools, XF86Launch5 ...) or none at all; the key
// state finds them there too (F13-F16 are push-to-talk keys).
TEST_F(X11Hotkeys, FunctionKeysF13ToF24FireOnTheirKeys) {
  struct Case {
    const char* hotkey;
    const char* keys;  // keycodes: F13 is 191, F17 195, F24 202
    std::uint16_t vk;
  };
  const Case cases[] = {
      {"F17", "195", 0x80},
      {"Control+F13", "ctrl+191", 0x7C},
      {"F16", "194", 0x7F},
      {"Shift+F19", "shift+197", 0x82},  // a position without symbols
      {"Alt+F24", "alt+202", 0x87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hotkey);
    auto registered = manager->register_hotkey(parsed(c.hotkey));
    ASSERT_TRUE(registered.ok()) << registered.error().long_form();
    xdotool({"keydown", c.keys});
    EXPECT_THAT(events(1), ElementsAre(pressed(c.hotkey)));
    EXPECT_TRUE(keys.is_down(c.vk));
    xdotool({"keyup", c.keys});
    EXPECT_THAT(events(1), ElementsAre(released(c.hotkey)));
    EXPECT_FALSE(keys.is_down(c.vk));
    ASSERT_TRUE(manager->unregister_hotkey(parsed(c.hotkey)).ok());
  }
}

// A keypad digit fires only as that digit: with NumLock on (also together
// with CapsLock), never as the keypad's End, Down ... with NumLock off,
// which then reach the focused window as usual.
TEST_F(X11Hotkeys, NumpadDigitFiresOnlyWithNumLockOn) {
  struct Case {
    const char* hotkey;
    const char* keys;  // keycodes: KP1 is 87, KP2 88, KPDL 91
  };
  const Case cases[] = {
      {"Control+Numpad1", "ctrl+87"},
      {"Numpad2", "88"},
      {"Alt+NumpadDecimal", "alt+91"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hotkey);
    ASSERT_TRUE(manager->register_hotkey(parsed(c.hotkey)).ok());
    set_num_lock(false);
    xdotool({"key", c.keys});
    EXPECT_TRUE(events(1, 500ms).empty());
    set_num_lock(true);
    xdotool({"key", c.keys});
    EXPECT_THAT(events(2), ElementsAre(pressed(c.hotkey), released(c.hotkey)));
    xdotool({"key", "Caps_Lock"});
    xdotool({"key", c.keys});
    EXPECT_THAT(events(2), ElementsAre(pressed(c.hotkey), released(c.hotkey)));
    xdotool({"key", "Caps_Lock"});
    set_num_lock(false);
    ASSERT_TRUE(manager->unregister_hotkey(parsed(c.hotkey)).ok());
  }
}

// A keyboard mapping changed while the manager runs (a new XKB keymap, or a
// core remapping of one key) moves the grab to where the key is now.
TEST_F(X11Hotkeys, KeyboardMappingChangeWhileRunningMovesTheGrab) {
  struct Case {
    const char* name;
    const char* hotkey;
    std::function<void()> change;  // puts the hotkey's key on CapsLock's position
  };
  const Case cases[] = {
      {"new keymap", "Control+Escape", [] { setxkbmap({"-layout", "us", "-option", "caps:escape"}); }},
      {"core remapping", "Control+F13",
       [this] {
         KeySym f13 = XK_F13;
         XChangeKeyboardMapping(control, std::atoi(kKeycodeCapsLock), 1, &f13, 1);
         XSync(control, False);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(manager->register_hotkey(parsed(c.hotkey)).ok());
    c.change();
    // The manager sees the change when it next pumps; press until it fired.
    std::vector<HotkeyEvent> seen;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
      manager->pump();
      xdotool({"key", std::string("ctrl+") + kKeycodeCapsLock});
      seen = events(2, 1s);
    }
    EXPECT_THAT(seen, ElementsAre(pressed(c.hotkey), released(c.hotkey)));
    ASSERT_TRUE(manager->unregister_hotkey(parsed(c.hotkey)).ok());
    setxkbmap({"-layout", "us", "-option", ""});
  }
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
