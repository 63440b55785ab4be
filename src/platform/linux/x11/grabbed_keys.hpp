// The keys that this process's hotkeys grab, for the code that sends keys.
//
// While a grabbed key is down (pressed with its hotkey's modifiers), the X
// server has turned the passive grab into an active grab of the whole
// keyboard: every key event, injected ones too, goes to the grabbing
// connection instead of the focused window, until that key is released.
// The hotkey manager counts its grabs here by keycode; key injection and the
// key state ask whether one of those keys is down in a XQueryKeymap vector
// (a key down without its hotkey's modifiers counts too: it is released soon
// enough, and which modifiers it was pressed with is not known afterwards).
//
// Threads: any thread; one counter per keycode, atomic, no locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace sayloom::platform::x11 {

class GrabbedKeys {
 public:
  // Counts (on) or uncounts (off) one grab of each keycode.
  void count(const std::vector<unsigned char>& keycodes, bool on);
  // Whether a counted keycode is down in `keys`, a XQueryKeymap vector.
  bool any_down(const char (&keys)[32]) const;

 private:
  std::array<std::atomic<std::uint32_t>, 256> grabs_{};
};

// The process's one instance.
GrabbedKeys& grabbed_keys();

}  // namespace sayloom::platform::x11
