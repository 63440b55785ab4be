// Synthetic keyboard input into the focused application.
//
// Threads: any thread. An implementation serialises injections internally
// (an open KeyInjection holds that serialisation until it is destroyed), so
// two pastes never interleave their keys. Calls block only for the bounded
// time the platform needs (see the implementation's header).
#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <memory>
#include <span>

namespace sayloom::platform {

// Keys named by what they do; the implementation finds them on the keyboard
// whatever layout and group are active: C and V are the keys that type "c"
// and "v" (making one available when the layout has none, see click_char).
enum class Key { Control, Shift, Insert, C, V };

struct KeyEvent {
  Key key;
  bool down;
};

// One injection session ("key-injection object"). Destroying it lets go of
// every key it still holds down, so no key stays pressed after a failure.
class KeyInjection {
 public:
  virtual ~KeyInjection() = default;
  virtual Result<void> press(Key key) = 0;
  virtual Result<void> release(Key key) = 0;
  // Presses and releases `key`.
  virtual Result<void> click(Key key) = 0;
  // Presses and releases the key that types `ch` in the keyboard layout in
  // use now (making one available when the layout has none).
  virtual Result<void> click_char(char32_t ch) = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Creates an injection session with the facility's default settings.
  virtual Result<std::unique_ptr<KeyInjection>> open_injection() = 0;

  // Injects `events` in order as one batch; returns
  // how many were injected (fewer than given when injection failed part-way).
  virtual std::size_t send_events(std::span<const KeyEvent> events) = 0;
};

}  // namespace sayloom::platform
