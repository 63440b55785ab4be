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
// Hotkeys and the key state go by key positions instead where a key name
// stands for one (KeyP is the key where P is on a US keyboard, whatever the
// layout says): the writing-system keys (letters, digits, punctuation),
// F1-F24 and the keypad's digits and decimal key are found by their XKB key
// names (AD10 for KeyP, FK17 for F17, KP1 for Numpad1), so they work in
// every layout and group (a grab on a keycode fires whatever the group) and
// F13-F24 are found although the usual keymap gives those positions other
// symbols (XF86Tools ...). A function key is also found where its keysym is
// (a keyboard remapped to give F13 elsewhere); any other position key only
// when the keyboard has no key of that name.
//
// Threads: the tables are constants (any thread); the functions taking a
// display make a few round trips on it, and its caller uses it alone.
#pragma once

#include "platform/linux/x11/x_display.hpp"

#include <cstdint>
#include <optional>
#include <string>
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

// The XKB key name of the position a hotkey key name stands for ("AD10" for
// KeyP), or none for keys found by their keysyms.
std::optional<std::string> key_position_of(std::string_view key_name);

// Whether a key name is a keypad key that gives its digit (or decimal sign)
// only with NumLock on: Numpad0-Numpad9, NumpadDecimal.
bool needs_num_lock(std::string_view key_name);

// The keycodes of the display's keyboard for a hotkey key name: at its
// position, or through its virtual-key code (see above).
std::vector<unsigned char> hotkey_keycodes(_XDisplay* display, std::string_view key_name);

// The same for a virtual-key code, as the key state polls it: letters,
// digits, F1-F24 and the keypad's digits at the positions of the key names
// with that code, every other code as keycodes_of.
std::vector<unsigned char> polled_keycodes(_XDisplay* display, std::uint16_t vk);

// The modifier bit of NumLock on the display's keyboard (Mod2 when no
// modifier carries it).
unsigned int num_lock_mask(_XDisplay* display);

// Whether `code` is down in `keys`, a vector that XQueryKeymap filled.
inline bool key_down_in(const char (&keys)[32], unsigned code) {
  return code < 256 && ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1) != 0;
}

}  // namespace sayloom::platform::x11
