/*
 * Turns hotkey text such as "Ctrl+Shift+KeyC" into a modifier mask, a key code and a combined id,
 * and maps key codes to push-to-talk codes. Key codes are positions in the kKeyNames table.
 * parse_hotkey splits the text on '+' and tries each trimmed token first as a modifier word and
 * then as a key name: as written, with its first letter raised, or as "Key" plus a single letter.
 * parse_dictation_hotkey parses the same way and, on success, stores the key's push-to-talk code
 * in the shared atomic hold_key.
 */
#include "hotkey/hotkey_text.hpp"

#include <string>
#include <utility>

#include "core/debug.hpp"
#include "core/utf8.hpp"

namespace sayloom::hotkey {

// Holds the push-to-talk code of the last dictation hotkey that parsed, or 0. It is written with
// relaxed order only.
std::atomic<std::uint16_t> hold_key{0};

// A name's position in this array is its key code, so inserting or reordering names changes the
// codes parse_hotkey returns and push_to_talk_key reads.
const std::array<std::string_view, kKeyCount> kKeyNames = {
    "Backquote",
    "Backslash",
    "BracketLeft",
    "BracketRight",
    "Comma",
    "Digit0",
    "Digit1",
    "Digit2",
    "Digit3",
    "Digit4",
    "Digit5",
    "Digit6",
    "Digit7",
    "Digit8",
    "Digit9",
    "Equal",
    "IntlBackslash",
    "IntlRo",
    "IntlYen",
    "KeyA",
    "KeyB",
    "KeyC",
    "KeyD",
    "KeyE",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyI",
    "KeyJ",
    "KeyK",
    "KeyL",
    "KeyM",
    "KeyN",
    "KeyO",
    "KeyP",
    "KeyQ",
    "KeyR",
    "KeyS",
    "KeyT",
    "KeyU",
    "KeyV",
    "KeyW",
    "KeyX",
    "KeyY",
    "KeyZ",
    "Minus",
    "Period",
    "Quote",
    "Semicolon",
    "Slash",
    "AltLeft",
    "AltRight",
    "Backspace",
    "CapsLock",
    "ContextMenu",
    "ControlLeft",
    "ControlRight",
    "Enter",
    "MetaLeft",
    "MetaRight",
    "ShiftLeft",
    "ShiftRight",
    "Space",
    "Tab",
    "Convert",
    "KanaMode",
    "Lang1",
    "Lang2",
    "Lang3",
    "Lang4",
    "Lang5",
    "NonConvert",
    "Delete",
    "End",
    "Help",
    "Home",
    "Insert",
    "PageDown",
    "PageUp",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "ArrowUp",
    "NumLock",
    "Numpad0",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "NumpadAdd",
    "NumpadBackspace",
    "NumpadClear",
    "NumpadClearEntry",
    "NumpadComma",
    "NumpadDecimal",
    "NumpadDivide",
    "NumpadEnter",
    "NumpadEqual",
    "NumpadHash",
    "NumpadMemoryAdd",
    "NumpadMemoryClear",
    "NumpadMemoryRecall",
    "NumpadMemoryStore",
    "NumpadMemorySubtract",
    "NumpadMultiply",
    "NumpadParenLeft",
    "NumpadParenRight",
    "NumpadStar",
    "NumpadSubtract",
    "Escape",
    "Fn",
    "FnLock",
    "PrintScreen",
    "ScrollLock",
    "Pause",
    "BrowserBack",
    "BrowserFavorites",
    "BrowserForward",
    "BrowserHome",
    "BrowserRefresh",
    "BrowserSearch",
    "BrowserStop",
    "Eject",
    "LaunchApp1",
    "LaunchApp2",
    "LaunchMail",
    "MediaPlayPause",
    "MediaSelect",
    "MediaStop",
    "MediaTrackNext",
    "MediaTrackPrevious",
    "Power",
    "Sleep",
    "AudioVolumeDown",
    "AudioVolumeMute",
    "AudioVolumeUp",
    "WakeUp",
    "Hyper",
    "Super",
    "Turbo",
    "Abort",
    "Resume",
    "Suspend",
    "Again",
    "Copy",
    "Cut",
    "Find",
    "Open",
    "Paste",
    "Props",
    "Select",
    "Undo",
    "Hiragana",
    "Katakana",
    "Unidentified",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F16",
    "F17",
    "F18",
    "F19",
    "F20",
    "F21",
    "F22",
    "F23",
    "F24",
    "F25",
    "F26",
    "F27",
    "F28",
    "F29",
    "F30",
    "F31",
    "F32",
    "F33",
    "F34",
    "F35",
    "BrightnessDown",
    "BrightnessUp",
    "DisplayToggleIntExt",
    "KeyboardLayoutSelect",
    "LaunchAssistant",
    "LaunchControlPanel",
    "LaunchScreenSaver",
    "MailForward",
    "MailReply",
    "MailSend",
    "MediaFastForward",
    "MediaPause",
    "MediaPlay",
    "MediaRecord",
    "MediaRewind",
    "MicrophoneMuteToggle",
    "PrivacyScreenToggle",
    "SelectTask",
    "ShowAllWindows",
    "ZoomToggle",
};

// A linear, case-sensitive search for an exact name.
std::optional<std::uint8_t> key_code(std::string_view name) {
  for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
    if (kKeyNames[i] == name) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

namespace {

// The token with its first character raised to upper case. Key names are
// ASCII, so only a first character whose upper-case form is ASCII can lead
// to a name: the ASCII letters, U+0131 (dotless i -> I) and U+017F (long s ->
// S). Any other first character gives no candidate.
std::optional<std::string> first_letter_raised(std::string_view token) {
  // An empty token, as in "Ctrl+", gives no candidate, and parse_hotkey then reports it as an
  // unknown key "".
  if (token.empty()) return std::nullopt;
  std::size_t pos = 0;
  char32_t first = decode_utf8_at(token, pos);
  char raised;
  if (first >= U'a' && first <= U'z') {
    raised = static_cast<char>(first - U'a' + U'A');
  } else if (first == 0x0131) {
    raised = 'I';
  } else if (first == 0x017F) {
    raised = 'S';
  } else if (first < 0x80) {
    raised = static_cast<char>(first);
  } else {
    return std::nullopt;
  }
  std::string out(1, raised);
  out.append(token.substr(pos));
  return out;
}

// The tries run in order, for example "space" as "Space", "f5" as "F5", "ſpace" as "Space", and
// "q" as "KeyQ" through the last rule.
std::optional<std::uint8_t> resolve_key(std::string_view token) {
  if (auto code = key_code(token)) return code;
  if (auto raised = first_letter_raised(token)) {
    if (auto code = key_code(*raised)) return code;
  }
  if (token.size() == 1) {
    // size() counts bytes, so only a one-byte token reaches this rule.
    if (auto code = key_code("Key" + ascii_uppercase(token))) return code;
  }
  return std::nullopt;
}

// The modifier bit a token names, or 0.
std::uint32_t modifier_bit(std::string_view token) {
  // Modifier words match in any ASCII case: "CTRL", "Ctrl" and "ctrl" are the same.
  const std::string word = ascii_lowercase(token);
  if (word == "alt") return kModAlt;
  if (word == "ctrl" || word == "control") return kModControl;
  if (word == "shift") return kModShift;
  if (word == "meta" || word == "win" || word == "cmd" || word == "super") return kModMeta;
  return 0;
}

}  // namespace

// Each '+'-separated token must be a modifier or a key, and modifiers are checked first, so "Alt"
// always sets kModAlt and never names a key. Repeated modifiers just set the same bit again. A '+'
// key cannot be written, since every '+' splits the text.
Result<ParsedHotkey> parse_hotkey(std::string_view text) {
  std::uint32_t modifiers = 0;
  std::optional<std::uint8_t> key;
  std::size_t start = 0;
  while (true) {
    // An empty text still yields one empty token, which fails as an unknown key.
    const std::size_t plus = text.find('+', start);
    const std::string_view token = trim(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (std::uint32_t bit = modifier_bit(token)) {
      modifiers |= bit;
    } else if (auto code = resolve_key(token)) {
      key = code;  // a later key replaces an earlier one
    } else {
      return Error::format("unknown key {}", debug_quote(token));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return Error::format("missing key code in {}", debug_quote(text));
  // Every meta spelling ends up as kModSuper, both in the mask and in the id.
  if (modifiers & kModMeta) modifiers = (modifiers & ~kModMeta) | kModSuper;
  // The id puts the modifiers above bit 16 and the key code below it. Example: "KeyC" is code 21,
  // so modifiers m give (m << 16) | 21.
  return ParsedHotkey{modifiers, *key, (modifiers << 16) | *key};
}

Result<ParsedHotkey> parse_dictation_hotkey(std::string_view text) {
  auto parsed = parse_hotkey(text);
  // A failed parse leaves hold_key at its previous value.
  if (parsed.ok()) hold_key.store(push_to_talk_key(parsed->key), std::memory_order_relaxed);
  return parsed;
}

// Digit and letter keys, F1 to F16 and the fixed list below get codes; every other key, and any
// code past the table, gives 0.
std::uint16_t push_to_talk_key(std::uint8_t key) {
  if (key >= kKeyNames.size()) return 0;
  const std::string_view name = kKeyNames[key];
  // Example: "Digit7" gives 0x37 and "KeyC" gives 0x43.
  if (name.size() == 6 && name.substr(0, 5) == "Digit") {
    return static_cast<std::uint16_t>(0x30 + (name[5] - '0'));
  }
  if (name.size() == 4 && name.substr(0, 3) == "Key") {
    return static_cast<std::uint16_t>(0x41 + (name[3] - 'A'));
  }
  // Names of two or three characters starting with F and a digit from 1 to 9 are the function
  // keys. "Fn" fails the digit test and reaches the list below, which does not contain it.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    // Example: "F12" gives 0x70 + 11 = 0x7B, while "F17" to "F35" give 0.
    return n <= 16 ? static_cast<std::uint16_t>(0x70 + n - 1) : 0;
  }
  static constexpr std::pair<std::string_view, std::uint16_t> kOthers[] = {
      {"Backspace", 0x08},  {"Tab", 0x09},       {"Enter", 0x0D},     {"Pause", 0x13},
      {"Escape", 0x1B},     {"Space", 0x20},     {"PageUp", 0x21},    {"PageDown", 0x22},
      {"End", 0x23},        {"Home", 0x24},      {"ArrowLeft", 0x25}, {"ArrowUp", 0x26},
      {"ArrowRight", 0x27}, {"ArrowDown", 0x28}, {"Insert", 0x2D},    {"Delete", 0x2E},
  };
  // Modifier, numpad, media and the other keys missing from this list fall through to 0.
  for (const auto& [n, vk] : kOthers) {
    if (n == name) return vk;
  }
  return 0;
}

}  // namespace sayloom::hotkey
