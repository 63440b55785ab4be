// Hotkey texts such as "Control+Space" or "Control+Alt+P": modifier words and
// one key name joined by "+", each piece trimmed of Unicode white space.
//
// Modifier words (ASCII case ignored): alt; ctrl, control; shift; meta, win,
// cmd, super (all the Windows / Super key). The key is one of the 215 names of
// kKeyNames (matched exactly), such a name with its first letter in lower
// case ("space", "f5"), or a single letter ("p" for KeyP). A single digit or
// sign is no key: digits are written "Digit1".
//
// Threads: parse_hotkey is a pure function (any thread). hold_key is read
// and written with relaxed atomic 16-bit accesses; no locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace sayloom::hotkey {

// Modifier bits of ParsedHotkey::modifiers.
inline constexpr std::uint32_t kModAlt = 0x0001;
inline constexpr std::uint32_t kModControl = 0x0008;
inline constexpr std::uint32_t kModMeta = 0x0040;  // only while parsing: folded into kModSuper
inline constexpr std::uint32_t kModShift = 0x0200;
inline constexpr std::uint32_t kModSuper = 0x2000;

struct ParsedHotkey {
  std::uint32_t modifiers = 0;  // kModAlt | kModControl | kModShift | kModSuper
  std::uint8_t key = 0;         // position of the key's name in kKeyNames
  std::uint32_t id = 0;         // modifiers << 16 | key: names a registration and its events

  friend bool operator==(const ParsedHotkey&, const ParsedHotkey&) = default;
};

inline constexpr std::size_t kKeyCount = 215;
// The key names (W3C KeyboardEvent code values); a key's code is its position.
extern const std::array<std::string_view, kKeyCount> kKeyNames;

// The key code of an exactly written key name.
std::optional<std::uint8_t> key_code(std::string_view name);

// Parses a hotkey text. Errors: "unknown key {:?}" with the first key piece
// that names no key (trimmed), or "missing key code in {:?}" with the whole
// text when no key was given. No side effect.
Result<ParsedHotkey> parse_hotkey(std::string_view text);

// parse_hotkey, and on success stores the key's push-to-talk virtual-key code
// (0 when it has none) in hold_key. A failure leaves hold_key unchanged.
Result<ParsedHotkey> parse_dictation_hotkey(std::string_view text);

// The Windows virtual-key code under which the hold watcher polls a key for
// push-to-talk: digits, letters, F1-F16 and a few editing and navigation
// keys; 0 for every other key (those work as a toggle only).
std::uint16_t push_to_talk_key(std::uint8_t key);

// The push-to-talk key of the dictation hotkey; 0 when it has none.
// Written by parse_dictation_hotkey (and the hotkey thread's restore step),
// read by the hotkey thread.
extern std::atomic<std::uint16_t> hold_key;

}  // namespace sayloom::hotkey
