// Selection capture: the task a press of the selection hotkey starts. It
// copies the selection of the application in front through the clipboard
// (an injected Ctrl+C), stores it with the user's clipboard text, shows the
// selection heads-up window (HUD) and starts the HUD time-out.
//
// Capture, in order: TARGET_WINDOW <- the foreground window; read the
// clipboard (the user's text); wait until no hotkey's key is down (without a
// bound, logged: paste/paste_turn.hpp's wait_for_hotkey_keys, "selection
// capture: ..."); wait up to 50 x 10 ms until Ctrl, Alt, Shift and both
// Super keys are up; 30 ms; empty the clipboard; Ctrl+C; poll the
// clipboard up to 14 x 50 ms for non-blank text (trimmed); log
// "selection capture: saved=..B captured=..B"; store; show the HUD; emit
// "selection-reset"; bump SELECTION_GENERATION; spawn the time-out.
// Without text, or when Ctrl+C cannot be injected, the clipboard text read
// first is written back and nothing else changes.
//
// The program's own window in front gets no key at all: after the clipboard
// read, INFO "selection capture: foreground is self — no Ctrl+C", and
// nothing else changes.
//
// A terminal emulator in front (paste/paste_keys.hpp) gets no Ctrl+C, which
// would interrupt the program running there: its selection is read from
// PRIMARY, where the terminal put it, and the clipboard is left alone (no
// modifier wait, no clear, no polls). PRIMARY counts only while the terminal
// in front holds it; otherwise it is another window's selection or this
// program's own last paste, and the capture finds no text. The polish then pastes the result at
// the terminal's cursor with the terminal's paste keys: a terminal's
// selection is screen text that no key can replace.
//
// HUD time-out: 6 s later, unless a newer capture or a polish bumped
// SELECTION_GENERATION: hide the HUD, forget the selection, take the saved
// text and hand the clipboard back (selection_store.hpp): the user's text is
// written back only while the clipboard still holds the copied selection.
//
// Log target sayloom_lib. Every failure is logged or absorbed here.
//
// Threads: tasks on the application's runtime; sleeps go through its clock.
// The clipboard, key-state and key-injection calls are plain blocking calls
// inside the task. Locks: as selection_store.hpp.
#pragma once

#include "platform/shell.hpp"
#include "runtime/task.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sayloom::selection {

rt::Task<void> capture_selection(platform::App* app);

// `generation` is the value its capture produced; `copied` the text that
// capture left on the clipboard (none after a terminal's capture).
rt::Task<void> selection_hud_timeout(platform::App* app, std::uint64_t generation,
                                     std::optional<std::string> copied);

}  // namespace sayloom::selection
