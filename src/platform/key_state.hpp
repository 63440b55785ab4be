// Whether a key is held down right now, asked by its Windows-style
// virtual-key code (VK_CONTROL 0x11, VK_MENU 0x12, VK_SHIFT 0x10, VK_LWIN
// 0x5B, VK_RWIN 0x5C, VK_SPACE 0x20, 'A'..'Z', VK_F1 0x70 ...): the codes the
// hotkey text and the push-to-talk key map use. A code that stands for a
// modifier counts as down when either of its keys is down.
//
// Threads: any thread; an implementation serialises its own queries. Each
// call blocks for at most one bounded round trip to the display server.
#pragma once

#include <cstdint>

namespace sayloom::platform {

class KeyState {
 public:
  virtual ~KeyState() = default;

  // True when the key is down. Unknown codes and failed queries answer false.
  virtual bool is_down(std::uint16_t vk) = 0;

  // True when a key that one of this program's hotkeys grabs is down: while
  // it is, the desktop may hand every key event, injected ones too, to the
  // hotkey instead of the application in front. Desktops without such grabs
  // (and failed queries) answer false.
  virtual bool hotkey_key_down() { return false; }
};

}  // namespace sayloom::platform
