// Which keys paste into the window in front.
//
// Most applications paste the clipboard with Ctrl+V. Terminal emulators do
// not: in a terminal Ctrl+V is the tty's literal-next key (it swallows the
// next key typed) and Ctrl+C interrupts the program running there. They paste
// with their own keys instead:
//   Shift+Insert   xterm, rxvt-unicode and their kin, which paste the PRIMARY
//                  selection: the text must be put there as well
//   Ctrl+Shift+V   VTE terminals (GNOME Terminal, xfce4-terminal, Tilix, ...),
//                  Konsole, kitty, Alacritty, WezTerm, ...: the clipboard
// A terminal is known by its window class (WM_CLASS: the class or the
// instance name, ASCII case folded), else by the file name of the process
// that owns the window (`xterm -class Scratch -name scratch` is still
// xterm), else by the focused accessible's terminal role, which gets
// Ctrl+Shift+V (the VTE terminals have that role).
// A terminal's selection is in PRIMARY as soon as it is made, so the
// selection capture reads it there and injects no copy key.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include "platform/foreground.hpp"

#include <optional>
#include <string_view>

namespace sayloom::paste {

enum class PasteKeys { kCtrlV, kShiftInsert, kCtrlShiftV };

// "Ctrl+V", "Shift+Insert", "Ctrl+Shift+V".
std::string_view paste_keys_name(PasteKeys keys);

// The paste keys of a terminal known by its window class or, when the class
// names none, by its executable's file name (empty: unknown); none for any
// other window.
std::optional<PasteKeys> terminal_paste_keys(const std::optional<platform::WindowClass>& window_class,
                                             std::string_view exe_name);

// The keys for the window in front: its class or executable decides when it
// names a terminal; otherwise a focused accessible with the terminal role
// gets Ctrl+Shift+V and everything else Ctrl+V.
PasteKeys paste_keys_for(const std::optional<platform::WindowClass>& window_class, std::string_view exe_name,
                         bool focus_is_terminal);

// True for the terminal keys (anything but Ctrl+V).
inline bool is_terminal(PasteKeys keys) { return keys != PasteKeys::kCtrlV; }

// True when the keys paste the PRIMARY selection, which must then hold the
// text too.
inline bool pastes_primary(PasteKeys keys) { return keys == PasteKeys::kShiftInsert; }

}  // namespace sayloom::paste
