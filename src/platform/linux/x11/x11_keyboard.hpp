// Key injection on X11 through the XTEST extension.
//
// A KeyInjection session presses keys by keycode: Control is Control_L,
// Shift is Shift_L, Insert is Insert. The letter keys (Key::C, Key::V) and
// click_char find the key that types the character at the base level of the
// keyboard group in use now; when no key does (a layout without Latin
// letters such as "ru", or "us,ru" with its second group active), a spare
// keycode (one without symbols) is mapped to the character and stays mapped,
// so the focused application receives the keysym it expects, "c" with
// Control, whatever the layout. send_events finds its keys the same way.
// The letters' keys (c and v) are found, and mapped where needed, when a
// session opens and before a batch's first key: a mapping change made while
// Control is held races clients that reload their keymap on the change and
// then read the live modifier state (kitty typed a plain "v" that way).
// Destroying a session releases every key it still holds.
//
// Global hotkeys: an X passive key grab turns into an active keyboard grab
// while its key is down, and keys injected meanwhile go to the grabbing
// client instead of the focused window. Before injecting, a session (and
// send_events) therefore waits until no non-modifier key is held, polling
// XQueryKeymap every 5 ms; the grab ends with the key's release. For a key
// that one of this program's hotkeys grabs (grabbed_keys.hpp) it waits up
// to `grabbed_key_wait` and then fails ("a hotkey's key is held down ..."):
// keys sent then would reach this program's own grab, not the application.
// Such a wait is logged (INFO "key injection waited {} ms for a hotkey's key
// to be released"). For any other key it waits at most `held_key_wait` and
// then injects anyway (a key resting on the keyboard must not block every
// paste). Held modifiers are not waited for. The callers wait for the
// hotkeys' keys themselves first (paste/paste_turn.hpp); this wait covers a
// key pressed in between.
//
// Threads: any thread. One mutex serialises all injections over the one
// lazily opened display connection; an open session holds it until it is
// destroyed. Blocks for XSync round trips and the bounded wait above.
#pragma once

#include "platform/keys.hpp"
#include "platform/linux/x11/x_display.hpp"

#include <chrono>
#include <mutex>
#include <optional>

namespace sayloom::platform::x11 {

class X11Keyboard final : public Keyboard {
 public:
  struct Options {
    std::chrono::milliseconds held_key_wait{500};
    std::chrono::milliseconds grabbed_key_wait{60000};
  };

  X11Keyboard();
  explicit X11Keyboard(Options options);
  ~X11Keyboard() override;
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  Result<std::unique_ptr<KeyInjection>> open_injection() override;
  std::size_t send_events(std::span<const KeyEvent> events) override;

 private:
  class Session;
  // Requires mutex_. Opens the connection on first use.
  Result<_XDisplay*> connection();
  // Requires mutex_. The wait described above.
  Result<void> wait_for_held_keys(_XDisplay* dpy);

  Options options_;
  std::mutex mutex_;
  DisplayPtr display_;
};

}  // namespace sayloom::platform::x11
