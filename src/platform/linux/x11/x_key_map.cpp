/*
 * Converts hotkey key names to Windows-style virtual-key codes, and both of those to X keycodes,
 * either through the keysyms a code stands for or through XKB key-position names. The name-to-code
 * and code-to-keysym steps use arithmetic for the digit, letter, keypad-digit and F1-F24 ranges,
 * and linear scans of constant tables for everything else. Positional lookups ask XKB for key
 * names and aliases, while keysym lookups read the core keyboard mapping, base level first.
 * hotkey_keycodes and polled_keycodes choose the route: a name with a position goes through
 * positioned_keycodes, any other through keycodes_of.
 */
#include "platform/linux/x11/x_key_map.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace sayloom::platform::x11 {
namespace {

// Several names share one code (KanaMode and Lang1, Enter and NumpadEnter), so this table maps
// only one way, from name to code.
struct NamedKey {
  std::string_view name;
  std::uint16_t vk;
};

// Key names whose virtual-key code is not derived from a pattern below.
constexpr NamedKey kNamedKeys[] = {
    {"Backquote", 0xC0},       {"Backslash", 0xDC},      {"BracketLeft", 0xDB},
    {"BracketRight", 0xDD},    {"Comma", 0xBC},          {"Equal", 0xBB},
    {"IntlBackslash", 0xE2},   {"Minus", 0xBD},          {"Period", 0xBE},
    {"Quote", 0xDE},           {"Semicolon", 0xBA},      {"Slash", 0xBF},
    {"AltLeft", 0xA4},         {"AltRight", 0xA5},       {"Backspace", 0x08},
    {"CapsLock", 0x14},        {"ContextMenu", 0x5D},    {"ControlLeft", 0xA2},
    {"ControlRight", 0xA3},    {"Enter", 0x0D},          {"MetaLeft", 0x5B},
    {"MetaRight", 0x5C},       {"ShiftLeft", 0xA0},      {"ShiftRight", 0xA1},
    {"Space", 0x20},           {"Tab", 0x09},            {"Convert", 0x1C},
    {"KanaMode", 0x15},        {"Lang1", 0x15},          {"Lang2", 0x19},
    {"NonConvert", 0x1D},      {"Delete", 0x2E},         {"End", 0x23},
    {"Help", 0x2F},            {"Home", 0x24},           {"Insert", 0x2D},
    {"PageDown", 0x22},        {"PageUp", 0x21},         {"ArrowDown", 0x28},
    {"ArrowLeft", 0x25},       {"ArrowRight", 0x27},     {"ArrowUp", 0x26},
    {"NumLock", 0x90},         {"NumpadAdd", 0x6B},      {"NumpadComma", 0x6C},
    {"NumpadDecimal", 0x6E},   {"NumpadDivide", 0x6F},   {"NumpadEnter", 0x0D},
    {"NumpadEqual", 0x92},     {"NumpadMultiply", 0x6A}, {"NumpadStar", 0x6A},
    {"NumpadSubtract", 0x6D},  {"NumpadClear", 0x0C},    {"Escape", 0x1B},
    {"PrintScreen", 0x2C},     {"ScrollLock", 0x91},     {"Pause", 0x13},
    {"BrowserBack", 0xA6},     {"BrowserFavorites", 0xAB}, {"BrowserForward", 0xA7},
    {"BrowserHome", 0xAC},     {"BrowserRefresh", 0xA8}, {"BrowserSearch", 0xAA},
    {"BrowserStop", 0xA9},     {"LaunchApp1", 0xB6},     {"LaunchApp2", 0xB7},
    {"LaunchMail", 0xB4},      {"MediaPlayPause", 0xB3}, {"MediaSelect", 0xB5},
    {"MediaStop", 0xB2},       {"MediaTrackNext", 0xB0}, {"MediaTrackPrevious", 0xB1},
    {"Sleep", 0x5F},           {"AudioVolumeDown", 0xAE}, {"AudioVolumeMute", 0xAD},
    {"AudioVolumeUp", 0xAF},   {"Select", 0x29},
};

// Unused keysym slots are zero-filled by aggregate initialization, which equals NoSymbol, and
// keysyms_of skips them.
struct VirtualKey {
  std::uint16_t vk;
  std::array<KeySym, 4> keysyms;  // NoSymbol-padded
};

// Virtual-key codes whose keysyms are not derived from a pattern below.
constexpr VirtualKey kVirtualKeys[] = {
    {0x08, {XK_BackSpace}},
    {0x09, {XK_Tab, XK_ISO_Left_Tab}},
    {0x0C, {XK_Clear, XK_KP_Begin}},
    {0x0D, {XK_Return, XK_KP_Enter}},
    {0x10, {XK_Shift_L, XK_Shift_R}},
    {0x11, {XK_Control_L, XK_Control_R}},
    {0x12, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R}},
    {0x13, {XK_Pause}},
    {0x14, {XK_Caps_Lock}},
    {0x15, {XK_Hangul, XK_Kana_Lock, XK_Hiragana_Katakana}},
    {0x19, {XK_Hangul_Hanja, XK_Kanji}},
    {0x1B, {XK_Escape}},
    {0x1C, {XK_Henkan_Mode}},
    {0x1D, {XK_Muhenkan}},
    {0x20, {XK_space}},
    {0x21, {XK_Prior}},
    {0x22, {XK_Next}},
    {0x23, {XK_End}},
    {0x24, {XK_Home}},
    {0x25, {XK_Left}},
    {0x26, {XK_Up}},
    {0x27, {XK_Right}},
    {0x28, {XK_Down}},
    {0x29, {XK_Select}},
    {0x2C, {XK_Print}},
    {0x2D, {XK_Insert}},
    {0x2E, {XK_Delete}},
    {0x2F, {XK_Help}},
    {0x5B, {XK_Super_L, XK_Super_R}},
    {0x5C, {XK_Super_L, XK_Super_R}},
    {0x5D, {XK_Menu}},
    {0x5F, {XF86XK_Sleep}},
    {0x6A, {XK_KP_Multiply}},
    {0x6B, {XK_KP_Add}},
    {0x6C, {XK_KP_Separator}},
    {0x6D, {XK_KP_Subtract}},
    {0x6E, {XK_KP_Decimal}},
    {0x6F, {XK_KP_Divide}},
    {0x90, {XK_Num_Lock}},
    {0x91, {XK_Scroll_Lock}},
    {0x92, {XK_KP_Equal}},
    {0xA0, {XK_Shift_L}},
    {0xA1, {XK_Shift_R}},
    {0xA2, {XK_Control_L}},
    {0xA3, {XK_Control_R}},
    {0xA4, {XK_Alt_L, XK_Meta_L}},
    {0xA5, {XK_Alt_R, XK_Meta_R, XK_ISO_Level3_Shift}},
    {0xA6, {XF86XK_Back}},
    {0xA7, {XF86XK_Forward}},
    {0xA8, {XF86XK_Refresh}},
    {0xA9, {XF86XK_Stop}},
    {0xAA, {XF86XK_Search}},
    {0xAB, {XF86XK_Favorites}},
    {0xAC, {XF86XK_HomePage}},
    {0xAD, {XF86XK_AudioMute}},
    {0xAE, {XF86XK_AudioLowerVolume}},
    {0xAF, {XF86XK_AudioRaiseVolume}},
    {0xB0, {XF86XK_AudioNext}},
    {0xB1, {XF86XK_AudioPrev}},
    {0xB2, {XF86XK_AudioStop}},
    {0xB3, {XF86XK_AudioPlay, XF86XK_AudioPause}},
    {0xB4, {XF86XK_Mail}},
    {0xB5, {XF86XK_AudioMedia}},
    {0xB6, {XF86XK_MyComputer}},
    {0xB7, {XF86XK_Calculator}},
    {0xBA, {XK_semicolon}},
    {0xBB, {XK_equal}},
    {0xBC, {XK_comma}},
    {0xBD, {XK_minus}},
    {0xBE, {XK_period}},
    {0xBF, {XK_slash}},
    {0xC0, {XK_grave}},
    {0xDB, {XK_bracketleft}},
    {0xDC, {XK_backslash}},
    {0xDD, {XK_bracketright}},
    {0xDE, {XK_apostrophe}},
    {0xE2, {XK_less}},
};

// The XKB key names of the positions of the letters A-Z (QWERTY rows).
constexpr std::array<std::string_view, 26> kLetterPositions = {
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08", "AC07", "AC08", "AC09", "AB07",
    "AB06", "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01",
};

// IntlRo and IntlYen appear here but not in kNamedKeys, so they have a position but no virtual-key
// code.
struct PositionedKey {
  std::string_view name;
  std::string_view position;
};

// Position keys not derived from a pattern in key_position_of.
constexpr PositionedKey kPositionedKeys[] = {
    {"Backquote", "TLDE"},     {"Backslash", "BKSL"},     {"BracketLeft", "AD11"}, {"BracketRight", "AD12"},
    {"Comma", "AB08"},         {"Equal", "AE12"},         {"IntlBackslash", "LSGT"}, {"IntlRo", "AB11"},
    {"IntlYen", "AE13"},       {"Minus", "AE11"},         {"Period", "AB09"},      {"Quote", "AC11"},
    {"Semicolon", "AC10"},     {"Slash", "AB10"},         {"NumpadDecimal", "KPDL"},
};

// "Digit7" -> 7, "F12" -> 12 ...: the number after `prefix`, or -1.
int number_after(std::string_view name, std::string_view prefix) {
  // The name must be longer than the prefix, so a bare "F" or "Digit" gives -1 rather than 0.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return -1;
  int n = 0;
  for (char c : name.substr(prefix.size())) {
    // Rejecting once n exceeds 99 limits the result to at most three digits (999), so it cannot
    // overflow; "F1000" gives -1.
    if (c < '0' || c > '9' || n > 99) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<std::uint16_t> virtual_key_of(std::string_view name) {
  // Digit7 -> 0x30 + 7 = 0x37, the ASCII code of '7'.
  if (int d = number_after(name, "Digit"); d >= 0 && d <= 9) return static_cast<std::uint16_t>(0x30 + d);
  // The length check admits only one digit after the prefix, so Numpad3 -> 0x63 while "Numpad03"
  // falls through.
  if (int d = number_after(name, "Numpad"); d >= 0 && d <= 9 && name.size() == 7) {
    return static_cast<std::uint16_t>(0x60 + d);
  }
  // F1 -> 0x70, F24 -> 0x87; F25 and above get no code here.
  if (int f = number_after(name, "F"); f >= 1 && f <= 24) return static_cast<std::uint16_t>(0x70 + f - 1);
  // A letter key's code is its uppercase ASCII letter: KeyQ -> 0x51.
  if (name.size() == 4 && name.substr(0, 3) == "Key" && name[3] >= 'A' && name[3] <= 'Z') {
    return static_cast<std::uint16_t>(name[3]);
  }
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == name) return key.vk;
  }
  return std::nullopt;
}

// Range codes map by offset into consecutive keysym runs; letters yield the lowercase keysym, for
// example 0x41 -> XK_a, and 0x63 -> XK_KP_3.
std::vector<unsigned long> keysyms_of(std::uint16_t vk) {
  if (vk >= 0x30 && vk <= 0x39) return {XK_0 + (vk - 0x30UL)};
  if (vk >= 0x41 && vk <= 0x5A) return {XK_a + (vk - 0x41UL)};
  if (vk >= 0x60 && vk <= 0x69) return {XK_KP_0 + (vk - 0x60UL)};
  if (vk >= 0x70 && vk <= 0x87) return {XK_F1 + (vk - 0x70UL)};
  for (const VirtualKey& key : kVirtualKeys) {
    if (key.vk != vk) continue;
    std::vector<unsigned long> out;
    for (KeySym sym : key.keysyms) {
      if (sym != NoSymbol) out.push_back(sym);
    }
    return out;
  }
  // An unknown code gives no keysyms, which makes keycodes_carrying return no keycodes without a
  // round trip.
  return {};
}

namespace {

// Whether a key name is F1-F24.
bool function_key(std::string_view name) {
  const int f = number_after(name, "F");
  return f >= 1 && f <= 24;
}

// The key name of a virtual-key code that has a position, if any.
std::optional<std::string> positioned_name_of(std::uint16_t vk) {
  // This inverts virtual_key_of, but only for codes whose name key_position_of gives a position.
  if (vk >= 0x30 && vk <= 0x39) return "Digit" + std::to_string(vk - 0x30);
  if (vk >= 0x41 && vk <= 0x5A) return "Key" + std::string(1, static_cast<char>(vk));
  if (vk >= 0x60 && vk <= 0x69) return "Numpad" + std::to_string(vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 0x70 + 1);
  // Each table name is run back through virtual_key_of and the first whose code equals vk wins, so
  // 0x6E yields NumpadDecimal. IntlRo and IntlYen have no code and never match.
  for (const PositionedKey& key : kPositionedKeys) {
    if (virtual_key_of(key.name) == vk) return std::string(key.name);
  }
  return std::nullopt;
}

// The keycodes whose XKB key name (or an alias of it) is `position`.
std::vector<unsigned char> keycodes_at(Display* display, std::string_view position) {
  // No map components are requested, only a description of the core keyboard that XkbGetNames then
  // fills with names.
  XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (xkb == nullptr) return {};
  std::vector<unsigned char> out;
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names != nullptr &&
      xkb->names->keys != nullptr) {
    // XKB key names are up to four bytes and not always NUL-terminated, hence strnlen bounded by
    // XkbKeyNameLength.
    auto named = [](const char* name, std::string_view wanted) {
      return std::string_view(name, strnlen(name, XkbKeyNameLength)) == wanted;
    };
    std::string real(position);
    // An alias equal to `position` replaces the searched name with its real key name; if several
    // aliases match, the last one wins. Keys are then compared with that real name only.
    for (int i = 0; i < xkb->names->num_key_aliases && xkb->names->key_aliases != nullptr; ++i) {
      const XkbKeyAliasRec& alias = xkb->names->key_aliases[i];
      if (named(alias.alias, position)) real.assign(alias.real, strnlen(alias.real, XkbKeyNameLength));
    }
    // names->keys is indexed directly by keycode over min_key_code..max_key_code.
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      if (named(xkb->names->keys[code].name, real)) out.push_back(static_cast<unsigned char>(code));
    }
  }
  // This frees the whole description, names included, whether or not the names request succeeded.
  XkbFreeKeyboard(xkb, 0, True);
  return out;
}

// Keycodes carrying one of `wanted`: at the base level, or (when
// `any_level_fallback` and none has it there) at any level.
std::vector<unsigned char> keycodes_carrying(Display* display, const std::vector<unsigned long>& wanted,
                                             bool any_level_fallback) {
  if (wanted.empty()) return {};
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  int per_code = 0;
  // The map holds per_code keysyms for each keycode, row by row from min_code, so a keysym's index
  // is (code - min_code) * per_code + level.
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (map == nullptr) return {};
  auto matching = [&](bool base_level_only) {
    std::vector<unsigned char> out;
    for (int code = min_code; code <= max_code; ++code) {
      // The base level is column 0; std::min keeps it at zero columns if the server reports none
      // per keycode.
      const int levels = base_level_only ? std::min(per_code, 1) : per_code;
      for (int i = 0; i < levels; ++i) {
        const KeySym sym = map[(code - min_code) * per_code + i];
        if (sym != NoSymbol && std::find(wanted.begin(), wanted.end(), sym) != wanted.end()) {
          // Breaking after the first hit adds each keycode at most once.
          out.push_back(static_cast<unsigned char>(code));
          break;
        }
      }
    }
    return out;
  };
  std::vector<unsigned char> codes = matching(true);
  // The any-level pass runs only when the base pass found nothing, so a single base-level hit
  // anywhere keeps every shifted occurrence out.
  if (codes.empty() && any_level_fallback) codes = matching(false);
  // Freed only after both passes, since the lambda reads map.
  XFree(map);
  return codes;
}

// A position key's keycodes: at its position; a function key also where its
// keysym is, any other only when the keyboard lacks the position.
std::vector<unsigned char> positioned_keycodes(Display* display, std::string_view name, std::string_view position,
                                               std::uint16_t vk) {
  std::vector<unsigned char> codes = keycodes_at(display, position);
  if (function_key(name)) {
    // A function key also gets the keycodes carrying its keysym at base level, without fallback,
    // skipping ones already found at the position, so a remapped F13 is caught as well.
    for (unsigned char code : keycodes_carrying(display, keysyms_of(vk), /*any_level_fallback=*/false)) {
      if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
  } else if (codes.empty()) {
    // Other keys use the keysym search only when the keyboard has no key of that name, for example
    // no LSGT key.
    codes = keycodes_of(display, vk);
  }
  return codes;
}

}  // namespace

std::vector<unsigned char> keycodes_of(Display* display, std::uint16_t vk) {
  return keycodes_carrying(display, keysyms_of(vk), /*any_level_fallback=*/true);
}

std::optional<std::string> key_position_of(std::string_view name) {
  // Digit0 maps to AE10 because 0 follows 9 on the row; Digit1 -> "AE01". The length of 6 rules
  // out forms such as "Digit01".
  if (int d = number_after(name, "Digit"); d >= 0 && d <= 9 && name.size() == 6) {
    return d == 0 ? std::string("AE10") : "AE0" + std::to_string(d);
  }
  if (name.size() == 4 && name.substr(0, 3) == "Key" && name[3] >= 'A' && name[3] <= 'Z') {
    // KeyP -> index 15 -> "AD10".
    return std::string(kLetterPositions[static_cast<std::size_t>(name[3] - 'A')]);
  }
  if (int d = number_after(name, "Numpad"); d >= 0 && d <= 9 && name.size() == 7) return "KP" + std::to_string(d);
  if (function_key(name)) {
    const int f = number_after(name, "F");
    // Single-digit keys are zero-padded: F7 -> "FK07", F17 -> "FK17".
    return (f < 10 ? "FK0" : "FK") + std::to_string(f);
  }
  for (const PositionedKey& key : kPositionedKeys) {
    if (key.name == name) return std::string(key.position);
  }
  return std::nullopt;
}

bool needs_num_lock(std::string_view name) {
  const int d = number_after(name, "Numpad");
  return (d >= 0 && d <= 9 && name.size() == 7) || name == "NumpadDecimal";
}

std::vector<unsigned char> hotkey_keycodes(Display* display, std::string_view name) {
  const std::optional<std::uint16_t> vk = virtual_key_of(name);
  if (std::optional<std::string> position = key_position_of(name)) {
    // IntlRo and IntlYen have a position but no code; value_or(0) passes 0, whose keysym list is
    // empty, so they are found only at their position.
    return positioned_keycodes(display, name, *position, vk.value_or(0));
  }
  // A name with neither a position nor a code gives no keycodes.
  return vk ? keycodes_of(display, *vk) : std::vector<unsigned char>{};
}

std::vector<unsigned char> polled_keycodes(Display* display, std::uint16_t vk) {
  if (std::optional<std::string> name = positioned_name_of(vk)) {
    // Every name positioned_name_of returns (Digit0-9, KeyA-Z, Numpad0-9, F1-F24, table names) has
    // a position, so this dereference always finds a value.
    return positioned_keycodes(display, *name, *key_position_of(*name), vk);
  }
  return keycodes_of(display, vk);
}

unsigned int num_lock_mask(Display* display) {
  const unsigned int mask = XkbKeysymToModifiers(display, XK_Num_Lock);
  // XkbKeysymToModifiers gives 0 when no modifier is bound to a Num_Lock key; Mod2 is used then.
  return mask != 0 ? mask : Mod2Mask;
}

}  // namespace sayloom::platform::x11
