// System-wide hotkeys on X11: passive key grabs on the root window.
//
// The manager has its own display connection, opened by create() on the
// thread that then uses it alone. A hotkey's key is found through the
// shared key map (hotkey_keycodes in x_key_map.hpp): the letters, digits,
// punctuation, F1-F24 and the keypad's digits at their key positions (so
// "Control+Alt+P" fires on the P position in every layout and group, and
// F13-F24 on their positions whatever symbols the keymap gives them), the
// other keys at the keycodes carrying their keysyms. Its modifiers become
// Control, Mod1 (Alt), Shift and Mod4 (Super); each keycode is grabbed under
// those modifiers alone and together with NumLock (the modifier the keyboard
// gives Num_Lock, usually Mod2), CapsLock (Lock) and both, so the hotkey
// works whichever lock is on. A keypad digit or decimal key is grabbed only
// with NumLock on: it fires as that digit, never as the keypad's End, Down
// ..., which reach the focused window as usual.
//
// The keyboard mapping is followed: when it changes (a new XKB keymap, such
// as setxkbmap sets, or a core remapping), pump() finds every registered
// hotkey's keys again and moves the grabs whose keycodes changed. A grab
// that can no longer be made (another program holds the combination on the
// new key) is logged and stays inactive until the next change.
//
// A grab that another client holds is refused by the server (BadAccess,
// trapped per display, see x_error_trap.hpp): registering fails with
// "hotkey already registered by another program" and every grab made for
// that combination is undone. A combination that this manager registered
// already (also through another key name with the same keycodes) fails with
// "hotkey already registered". Keys with neither a position nor a
// virtual-key code (F25-F35, Fn, Power ...) fail with "no key code for
// {name}", keys missing from the keyboard with "the keyboard has no {name}
// key".
//
// Every grab is counted in grabbed_keys() (grabbed_keys.hpp), so that the
// code sending keys can tell when a held hotkey key has the keyboard.
//
// Events: pump() reads the pending X events. A grabbed KeyPress gives one
// pressed event per physical press: the connection asks for detectable
// auto-repeat, and where the server cannot, a release immediately followed
// by a press with the same time (a repeat) is dropped; further presses while
// the key is down are ignored. The key's release gives a released event.
//
// Threads: create() on the thread that keeps the manager; every member on
// that thread only. No locks (the error trap has its own; the log takes its
// own when a keyboard change moves a grab; grabbed_keys() is atomic).
#pragma once

#include "platform/hotkey_manager.hpp"
#include "platform/linux/x11/x_display.hpp"

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace sayloom::platform::x11 {

class X11HotkeyManager final : public HotkeyManager {
 public:
  // Opens $DISPLAY. Failure: "cannot open display ...".
  static Result<std::unique_ptr<X11HotkeyManager>> create();
  // A factory for the hotkey thread.
  static HotkeyManagerFactory factory();

  ~X11HotkeyManager() override;
  X11HotkeyManager(const X11HotkeyManager&) = delete;
  X11HotkeyManager& operator=(const X11HotkeyManager&) = delete;

  Result<void> register_hotkey(const hotkey::ParsedHotkey& hotkey) override;
  Result<void> unregister_hotkey(const hotkey::ParsedHotkey& hotkey) override;
  void pump() override;
  std::optional<HotkeyEvent> next_event() override;

 private:
  struct Grab {
    std::string_view key_name;  // from hotkey::kKeyNames
    std::vector<unsigned char> keycodes;
    unsigned int modifiers = 0;
    bool num_lock_only = false;    // a keypad digit: grabbed and fired with NumLock on only
    unsigned int num_lock = 0;     // NumLock's modifier bit when grabbed
    bool down = false;             // pressed and not yet released
    unsigned char down_keycode = 0;
  };

  X11HotkeyManager(DisplayPtr display, int xkb_event_base);
  void grab(const Grab& grab, bool on);
  // Grabs; on a refusal undoes its own grabs and returns the error.
  Result<void> grab_checked(const Grab& grab);
  void follow_mapping();
  void key_pressed(unsigned char keycode, unsigned int state);
  void key_released(unsigned char keycode);

  DisplayPtr display_;
  unsigned long root_ = 0;
  int xkb_event_base_ = -1;  // -1: no XKB
  unsigned int num_lock_ = 0;
  std::map<std::uint32_t, Grab> grabs_;  // by hotkey id
  std::deque<HotkeyEvent> events_;
};

}  // namespace sayloom::platform::x11
