#include "platform/linux/x11/x_key_map.hpp"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <utility>

namespace sayloom::platform::x11 {
namespace {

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

// "Digit7" -> 7, "F12" -> 12 ...: the number after `prefix`, or -1.
int number_after(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return -1;
  int n = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9' || n > 99) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<std::uint16_t> virtual_key_of(std::string_view name) {
  if (int d = number_after(name, "Digit"); d >= 0 && d <= 9) return static_cast<std::uint16_t>(0x30 + d);
  if (int d = number_after(name, "Numpad"); d >= 0 && d <= 9 && name.size() == 7) {
    return static_cast<std::uint16_t>(0x60 + d);
  }
  if (int f = number_after(name, "F"); f >= 1 && f <= 24) return static_cast<std::uint16_t>(0x70 + f - 1);
  if (name.size() == 4 && name.substr(0, 3) == "Key" && name[3] >= 'A' && name[3] <= 'Z') {
    return static_cast<std::uint16_t>(name[3]);
  }
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == name) return key.vk;
  }
  return std::nullopt;
}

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
  return {};
}

std::vector<unsigned char> keycodes_of(Display* display, std::uint16_t vk) {
  const std::vector<unsigned long> wanted = keysyms_of(vk);
  if (wanted.empty()) return {};
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (map == nullptr) return {};
  auto matching = [&](bool base_level_only) {
    std::vector<unsigned char> out;
    for (int code = min_code; code <= max_code; ++code) {
      const int levels = base_level_only ? std::min(per_code, 1) : per_code;
      for (int i = 0; i < levels; ++i) {
        const KeySym sym = map[(code - min_code) * per_code + i];
        if (sym != NoSymbol && std::find(wanted.begin(), wanted.end(), sym) != wanted.end()) {
          out.push_back(static_cast<unsigned char>(code));
          break;
        }
      }
    }
    return out;
  };
  std::vector<unsigned char> codes = matching(true);
  if (codes.empty()) codes = matching(false);
  XFree(map);
  return codes;
}

}  // namespace sayloom::platform::x11
