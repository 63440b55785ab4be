#include "paste/paste_keys.hpp"

#include "core/utf8.hpp"

#include <array>

namespace sayloom::paste {
namespace {

// Terminals that paste PRIMARY with Shift+Insert (and for which Ctrl+Shift+V
// is still Ctrl+V, the literal-next key).
constexpr std::array<std::string_view, 11> kShiftInsertTerminals = {
    "xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode", "mrxvt", "aterm", "eterm", "st", "st-256color", "stterm",
};

// Terminals that paste the clipboard with Ctrl+Shift+V.
constexpr std::array<std::string_view, 27> kCtrlShiftVTerminals = {
    "gnome-terminal",  "gnome-terminal-server", "xfce4-terminal", "mate-terminal",
    "lxterminal",      "tilix",                 "terminator",     "guake",
    "tilda",           "sakura",                "roxterm",        "terminology",
    "konsole",         "yakuake",               "qterminal",      "kitty",
    "alacritty",       "wezterm",               "org.wezfurlong.wezterm",
    "foot",            "footclient",            "kgx",            "org.gnome.console",
    "ptyxis",          "org.gnome.ptyxis",      "deepin-terminal", "cool-retro-term",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names) {
    if (equals_ignore_ascii_case(known, name)) return true;
  }
  return false;
}

std::optional<PasteKeys> keys_of_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (listed(kShiftInsertTerminals, name)) return PasteKeys::kShiftInsert;
  if (listed(kCtrlShiftVTerminals, name)) return PasteKeys::kCtrlShiftV;
  return std::nullopt;
}

}  // namespace

std::string_view paste_keys_name(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::kCtrlV:
      return "Ctrl+V";
    case PasteKeys::kShiftInsert:
      return "Shift+Insert";
    case PasteKeys::kCtrlShiftV:
      return "Ctrl+Shift+V";
  }
  return "Ctrl+V";
}

std::optional<PasteKeys> terminal_paste_keys(const std::optional<platform::WindowClass>& window_class,
                                             std::string_view exe_name) {
  // The class names the program; the instance name may be changed by the
  // user (xterm -name), so it only counts when the class is not known. Both
  // may be changed (xterm -class), the executable's name may not.
  if (window_class) {
    if (auto keys = keys_of_name(window_class->class_name)) return keys;
    if (auto keys = keys_of_name(window_class->instance)) return keys;
  }
  return keys_of_name(exe_name);
}

PasteKeys paste_keys_for(const std::optional<platform::WindowClass>& window_class, std::string_view exe_name,
                         bool focus_is_terminal) {
  if (auto keys = terminal_paste_keys(window_class, exe_name)) return *keys;
  return focus_is_terminal ? PasteKeys::kCtrlShiftV : PasteKeys::kCtrlV;
}

}  // namespace sayloom::paste
