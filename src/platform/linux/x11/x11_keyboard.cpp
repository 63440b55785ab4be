#include "platform/linux/x11/x11_keyboard.hpp"

#include "log/log.hpp"
#include "platform/linux/x11/grabbed_keys.hpp"
#include "platform/linux/x11/x_error_trap.hpp"
#include "platform/linux/x11/x_key_map.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace sayloom::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

unsigned long keysym_of(char32_t ch) {
  // Latin-1 characters are their own keysyms; the rest use the Unicode range.
  if ((ch >= 0x20 && ch <= 0x7e) || (ch >= 0xa0 && ch <= 0xff)) return ch;
  return 0x01000000UL + ch;
}

// Keys that stand for a character: found by what they type.
std::optional<char32_t> char_of(Key key) {
  switch (key) {
    case Key::C:
      return U'c';
    case Key::V:
      return U'v';
    case Key::Control:
    case Key::Shift:
    case Key::Insert:
      break;
  }
  return std::nullopt;
}

// Keys that are the same on every layout: found by their keysym.
Result<KeyCode> keycode_of_function_key(Display* dpy, Key key) {
  switch (key) {
    case Key::Control: {
      KeyCode code = XKeysymToKeycode(dpy, XK_Control_L);
      if (code == 0) code = XKeysymToKeycode(dpy, XK_Control_R);
      if (code == 0) return Error("the keyboard has no Control key");
      return code;
    }
    case Key::Shift: {
      KeyCode code = XKeysymToKeycode(dpy, XK_Shift_L);
      if (code == 0) code = XKeysymToKeycode(dpy, XK_Shift_R);
      if (code == 0) return Error("the keyboard has no Shift key");
      return code;
    }
    case Key::Insert: {
      const KeyCode code = XKeysymToKeycode(dpy, XK_Insert);
      if (code == 0) return Error("the keyboard has no Insert key");
      return code;
    }
    case Key::C:
    case Key::V:
      break;
  }
  return Error("unknown key");
}

Result<void> fake_key(Display* dpy, KeyCode code, bool down) {
  if (XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime) == 0) {
    return Error::format("XTestFakeKeyEvent({}, {}) refused", code, down ? "down" : "up");
  }
  if (auto err = sync_and_take_error(dpy)) {
    return Error::format("XTestFakeKeyEvent({}, {}): {}", code, down ? "down" : "up",
                         describe(dpy, *err));
  }
  return ok();
}

// The keycode that types `sym` at the base level of the active group.
std::optional<KeyCode> keycode_typing(Display* dpy, KeySym sym) {
  XkbStateRec state{};
  if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  XkbDescPtr xkb = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return std::nullopt;
  std::optional<KeyCode> found;
  const unsigned int mods = XkbBuildCoreState(0, state.group);
  for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code) {
    unsigned int mods_used = 0;
    KeySym typed = NoSymbol;
    if (XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code), mods, &mods_used, &typed) &&
        typed == sym) {
      found = static_cast<KeyCode>(code);
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// Maps `sym` onto a keycode that has no symbols at all.
Result<KeyCode> remap_spare_keycode(Display* dpy, KeySym sym) {
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(dpy, &min_code, &max_code);
  int per_code = 0;
  KeySym* map =
      XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (map == nullptr) return Error("XGetKeyboardMapping failed");
  std::optional<KeyCode> spare;
  for (int code = max_code; code >= min_code && !spare; --code) {
    bool empty = true;
    for (int i = 0; i < per_code && empty; ++i) {
      if (map[(code - min_code) * per_code + i] != NoSymbol) empty = false;
    }
    if (empty) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  if (!spare) return Error("the layout has no key for it and no spare keycode");
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(sym, &lower, &upper);
  KeySym syms[2] = {lower, upper};
  XChangeKeyboardMapping(dpy, *spare, 2, syms, 1);
  if (auto err = sync_and_take_error(dpy)) {
    return Error::format("XChangeKeyboardMapping: {}", describe(dpy, *err));
  }
  return *spare;
}

// The keycode that types `ch` at the base level of the group in use now;
// when no key does (a layout without Latin letters, or another group
// active), a spare keycode mapped to it. The mapping stays, so later calls
// find that key by what it types.
Result<KeyCode> keycode_for_char(Display* dpy, char32_t ch) {
  const KeySym sym = keysym_of(ch);
  if (std::optional<KeyCode> code = keycode_typing(dpy, sym)) return *code;
  return remap_spare_keycode(dpy, sym);
}

Result<KeyCode> keycode_of(Display* dpy, Key key) {
  if (std::optional<char32_t> ch = char_of(key)) return keycode_for_char(dpy, *ch);
  return keycode_of_function_key(dpy, key);
}

// The letters that the injected shortcuts type (Ctrl+C, Ctrl+V, Ctrl+Shift+V).
constexpr char32_t kShortcutLetters[] = {U'c', U'v'};

// Finds (or maps) the keys of the shortcut letters before any key is
// pressed. A spare keycode mapped while Control is already held races the
// clients that reload their keymap on the mapping change and take the
// modifier state afresh from the server at that moment (kitty): by then the
// injected Control may be up again, and the letter arrives as typed text.
// Mapped first, the change reaches every client ahead of the modifiers.
std::vector<std::pair<char32_t, KeyCode>> prepare_letters(Display* dpy) {
  std::vector<std::pair<char32_t, KeyCode>> found;
  for (char32_t ch : kShortcutLetters) {
    if (Result<KeyCode> code = keycode_for_char(dpy, ch)) found.emplace_back(ch, *code);
  }
  return found;
}

}  // namespace

class X11Keyboard::Session final : public KeyInjection {
 public:
  Session(std::unique_lock<std::mutex> lock, Display* dpy)
      : lock_(std::move(lock)), dpy_(dpy), letters_(prepare_letters(dpy)) {}

  ~Session() override {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) (void)fake_key(dpy_, *it, false);
  }

  Result<void> press(Key key) override {
    auto code = code_of(key);
    if (!code) return std::move(code).error();
    if (auto r = fake_key(dpy_, *code, true); !r) return r;
    held_.push_back(*code);
    return ok();
  }

  Result<void> release(Key key) override {
    auto code = code_of(key);
    if (!code) return std::move(code).error();
    if (auto r = fake_key(dpy_, *code, false); !r) return r;
    std::erase(held_, *code);
    return ok();
  }

  Result<void> click(Key key) override {
    auto code = code_of(key);
    if (!code) return std::move(code).error();
    return click_code(*code);
  }

  Result<void> click_char(char32_t ch) override {
    auto code = code_of_char(ch);
    if (!code) return std::move(code).error();
    return click_code(*code);
  }

 private:
  Result<KeyCode> code_of_char(char32_t ch) {
    for (const auto& [letter, code] : letters_) {
      if (letter == ch) return code;
    }
    return keycode_for_char(dpy_, ch);
  }
  Result<KeyCode> code_of(Key key) {
    if (std::optional<char32_t> ch = char_of(key)) return code_of_char(*ch);
    return keycode_of_function_key(dpy_, key);
  }

  Result<void> click_code(KeyCode code) {
    if (auto r = fake_key(dpy_, code, true); !r) return r;
    held_.push_back(code);
    if (auto r = fake_key(dpy_, code, false); !r) return r;
    std::erase(held_, code);
    return ok();
  }

  std::unique_lock<std::mutex> lock_;
  Display* dpy_;
  std::vector<KeyCode> held_;
  // The shortcut letters' keys, found when the session opened.
  std::vector<std::pair<char32_t, KeyCode>> letters_;
};

X11Keyboard::X11Keyboard() : X11Keyboard(Options{}) {}
X11Keyboard::X11Keyboard(Options options) : options_(options) {}
X11Keyboard::~X11Keyboard() = default;

Result<Display*> X11Keyboard::connection() {
  if (display_) return display_.get();
  auto opened = open_display();
  if (!opened) return std::move(opened).error();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(opened->get(), &event_base, &error_base, &major, &minor)) {
    return Error("the display server has no XTEST extension");
  }
  display_ = std::move(opened).value();
  return display_.get();
}

Result<void> X11Keyboard::wait_for_held_keys(Display* dpy) {
  const auto start = Clock::now();
  bool waited_for_hotkey = false;
  for (;;) {
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    const bool hotkey_held = grabbed_keys().any_down(keys);
    bool held = hotkey_held;
    for (int code = 8; code < 256 && !held; ++code) {
      if (!key_down_in(keys, static_cast<unsigned>(code))) continue;
      const KeySym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 0);
      if (!IsModifierKey(sym)) held = true;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (hotkey_held) {
      waited_for_hotkey = true;
      if (waited >= options_.grabbed_key_wait) {
        return Error::format("a hotkey's key is held down ({} ms): keys sent now would go to the hotkey",
                             waited.count());
      }
    } else if (!held || waited >= options_.held_key_wait) {
      if (waited_for_hotkey) {
        log::info(log::kPaste, "key injection waited {} ms for a hotkey's key to be released", waited.count());
      }
      return ok();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<std::unique_ptr<KeyInjection>> X11Keyboard::open_injection() {
  std::unique_lock lock(mutex_);
  auto dpy = connection();
  if (!dpy) return std::move(dpy).error();
  if (Result<void> free = wait_for_held_keys(*dpy); !free) return std::move(free).error();
  return std::unique_ptr<KeyInjection>(std::make_unique<Session>(std::move(lock), *dpy));
}

std::size_t X11Keyboard::send_events(std::span<const KeyEvent> events) {
  std::lock_guard lock(mutex_);
  auto dpy = connection();
  if (!dpy) return 0;
  if (Result<void> free = wait_for_held_keys(*dpy); !free) {
    log::warn(log::kPaste, "key injection: {}", free.error());
    return 0;
  }
  std::size_t sent = 0;
  std::vector<KeyCode> down;
  // Every key of the batch is looked up (a letter's spare keycode mapped)
  // before the first is pressed (see prepare_letters), and once, so its
  // release goes to the keycode its press went to.
  std::vector<std::pair<Key, std::optional<KeyCode>>> found;
  for (const KeyEvent& event : events) {
    if (std::none_of(found.begin(), found.end(), [&](const auto& entry) { return entry.first == event.key; })) {
      Result<KeyCode> code = keycode_of(*dpy, event.key);
      found.emplace_back(event.key, code ? std::optional<KeyCode>(*code) : std::nullopt);
    }
  }
  for (const KeyEvent& event : events) {
    const auto known = std::find_if(found.begin(), found.end(),
                                    [&](const auto& entry) { return entry.first == event.key; });
    const std::optional<KeyCode> code = known->second;
    if (!code) break;
    if (!fake_key(*dpy, *code, event.down).ok()) break;
    if (event.down) {
      down.push_back(*code);
    } else {
      std::erase(down, *code);
    }
    ++sent;
  }
  // A batch cut short must not leave Control held down.
  for (auto it = down.rbegin(); it != down.rend(); ++it) (void)fake_key(*dpy, *it, false);
  return sent;
}

}  // namespace sayloom::platform::x11
