// Applying a hotkey text to the system-hotkey manager: the dictation and
// the selection binding, each none or one registered ParsedHotkey.
//
// register_dictation_hotkey(manager, current, text):
//   parse_dictation_hotkey (sets hotkey::hold_key; a parse error is returned
//   as it is, nothing else changes); the same id as the current binding:
//   INFO "hotkey {:?} already active — skipping re-register", success.
//   Otherwise the current binding is unregistered (a failure is ignored) and
//   the new one registered: INFO "hotkey {:?} registered (id={})". When that
//   fails with e1 the previous binding is registered again (hold_key back to
//   its push-to-talk key): WARN "register {:?} failed ({}); restored previous
//   binding", or when that fails too with e2, ERROR "register {:?} failed
//   ({}); restore also failed ({}) — no hotkey active"; the result is the
//   error "register: {e1}".
//
// register_selection_hotkey(manager, current, text): the same with
//   parse_hotkey and without the "already active" line; INFO "selection
//   hotkey {:?} registered (id={})". A refused change restores the previous
//   selection binding too, so the stored text and the live binding agree:
//   WARN "register selection {:?} failed ({}); restored previous binding" or
//   ERROR "register selection {:?} failed ({}); restore also failed ({}) — no
//   selection hotkey active"; the result is the error "register selection: {e1}".
//
// Both refuse the keys the program injects itself (Ctrl+C, Ctrl+V,
// Shift+Insert, Ctrl+Shift+V) before anything changes: "register: {key} is
// a key that Sayloom sends itself" ("register selection: ..." for the
// selection hotkey); the current binding stays.
//
// Log target sayloom_lib::hotkey. Threads: the hotkey thread only (the
// manager's thread). No locks.
#pragma once

#include "core/error.hpp"
#include "hotkey/hotkey_text.hpp"
#include "platform/hotkey_manager.hpp"

#include <optional>
#include <string_view>

namespace sayloom::hotkey {

Result<void> register_dictation_hotkey(platform::HotkeyManager& manager,
                                       std::optional<ParsedHotkey>& current, std::string_view text);

Result<void> register_selection_hotkey(platform::HotkeyManager& manager,
                                       std::optional<ParsedHotkey>& current, std::string_view text);

}  // namespace sayloom::hotkey
