// System-wide hotkeys on X11: passive key grabs on the root window.
//
// The manager has its own display connection, opened by create() on the
// thread that then uses it alone. A hotkey's key is found through the
// shared key map (x_key_map.hpp): hotkey key name -> virtual-key code ->
// every keycode carrying one of its keysyms. Its modifiers become Control,
// Mod1 (Alt), Shift and Mod4 (Super); each keycode is grabbed under those
// modifiers alone and together with NumLock (Mod2), CapsLock (Lock) and
// both, so the hotkey works whichever lock is on.
//
// A grab that another client holds is refused by the server (BadAccess,
// trapped per display, see x_error_trap.hpp): registering fails with
// "hotkey already registered by another program" and every grab made for
// that combination is undone. A combination that this manager registered
// already (also through another key name with the same keycodes) fails with
// "hotkey already registered". Keys without a virtual-key code fail with
// "no key code for {name}", keys missing from the keyboard with "the
// keyboard has no {name} key".
//
// Events: pump() reads the pending X events. A grabbed KeyPress gives one
// pressed event per physical press: the connection asks for detectable
// auto-repeat, and where the server cannot, a release immediately followed
// by a press with the same time (a repeat) is dropped; further presses while
// the key is down are ignored. The key's release gives a released event.
//
// Threads: create() on the thread that keeps the manager; every member on
// that thread only. No locks (the error trap has its own).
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
    std::vector<unsigned char> keycodes;
    unsigned int modifiers = 0;
    bool down = false;             // pressed and not yet released
    unsigned char down_keycode = 0;
  };

  explicit X11HotkeyManager(DisplayPtr display);
  void grab(const Grab& grab, bool on);
  void key_pressed(unsigned char keycode, unsigned int state);
  void key_released(unsigned char keycode);

  DisplayPtr display_;
  unsigned long root_ = 0;
  std::map<std::uint32_t, Grab> grabs_;  // by hotkey id
  std::deque<HotkeyEvent> events_;
};

}  // namespace sayloom::platform::x11
