// The keys of the hotkey texts on an X keyboard, through Windows-style
// virtual-key codes: the one map that the hotkey manager (hotkey key name ->
// virtual-key code -> keycodes to grab) and the key state (virtual-key code
// -> keycodes to look up) share.
//
// A virtual-key code stands for one or more keysyms: VK_CONTROL (0x11),
// VK_MENU (0x12) and VK_SHIFT (0x10) for both keys of their kind, VK_LWIN
// (0x5B) and VK_RWIN (0x5C) each for either Super key, VK_RETURN for Return
// and KP_Enter (as the Windows code covers both Enter keys). A keysym is
// looked for at the base level of every keycode first; only when no keycode
// has it there, at any level (so "1" is found on a layout where it needs
// Shift, while "<" does not pull in the comma key of a US layout).
//
// Threads: the tables are constants (any thread); keycodes_of makes one
// round trip on the given display, which its caller uses alone.
#pragma once

#include "platform/linux/x11/x_display.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sayloom::platform::x11 {

// The virtual-key code of a hotkey key name (hotkey/hotkey_text.hpp), or
// none for keys that have none (F25-F35, Fn, Power, ...).
std::optional<std::uint16_t> virtual_key_of(std::string_view key_name);

// The keysyms a virtual-key code stands for (empty for unknown codes).
std::vector<unsigned long> keysyms_of(std::uint16_t vk);

// The keycodes of the display's keyboard that carry those keysyms.
std::vector<unsigned char> keycodes_of(_XDisplay* display, std::uint16_t vk);

}  // namespace sayloom::platform::x11
