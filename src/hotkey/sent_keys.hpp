// The keys the program injects itself: the selection capture's Ctrl+C and
// the pastes' Ctrl+V, Shift+Insert and Ctrl+Shift+V. None of them may be a
// hotkey: grabbed, it would be taken from every application, and the
// program's own injected key would fire its hotkey again.
//
// Threads: pure functions, any thread; no locks.
#pragma once

#include "hotkey/hotkey_text.hpp"

#include <optional>
#include <string_view>

namespace sayloom::hotkey {

// The name of the sent key that `hotkey` is ("Ctrl+C", "Ctrl+V",
// "Shift+Insert", "Ctrl+Shift+V"), or none.
std::optional<std::string_view> key_the_program_sends(const ParsedHotkey& hotkey);
// The same for a hotkey text; none when the text does not parse.
std::optional<std::string_view> key_the_program_sends(std::string_view text);

}  // namespace sayloom::hotkey
