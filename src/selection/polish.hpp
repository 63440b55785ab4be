// The polish command: the stored selection to the clean-up call (polish, or
// translation with `translate_to`), the result pasted over the selection in
// the target window, and the user's clipboard text given back.
//
// In order: bump SELECTION_GENERATION (cancels every pending HUD time-out);
// WATCHER_HUD_ARMED <- false; copy `selection` (none: reply null, nothing
// else) and `saved_clipboard`; read the token (error: its message; none:
// "not_signed_in"; the HUD stays); clean-up (error: hide the HUD, its
// message); hide the HUD; a blank result ends here (null); take
// the paste turn (behind a dictation's paste, and not while a hotkey's key is
// held: paste/paste_turn.hpp); TARGET_WINDOW and, while it still exists,
// bring it to the front; 80 ms;
// paste (the result without its control characters; nothing left of it:
// the clipboard is handed back at once). A Ctrl+V paste (or a terminal's paste keys) with a saved text
// starts the restore, which hands the clipboard back 900 ms later. Into a
// terminal the result goes in at its cursor (the terminal's selection is
// screen text that stays); that is logged. A clipboard-only paste (this program in
// front) leaves the result on the clipboard. Every other ending that pasted
// nothing with Ctrl+V hands the clipboard back at once, as the time-out it
// cancelled would have. Replies: null (pasted, nothing to do, blank result,
// failed paste) or the error's outermost message.
//
// Threads: tasks on the application's runtime; sleeps go through its clock.
// Locks: `selection`, `saved_clipboard`, `config`, one at a time, each only
// to copy; none held across a clipboard, network or window call.
#pragma once

#include "core/error.hpp"
#include "platform/shell.hpp"
#include "runtime/task.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sayloom::selection {

// The body of "cmd_polish_selection" (argument `translateTo`).
rt::Task<Result<void>> polish_selection(platform::App* app, std::optional<std::string> translate_to);

// 900 ms after a Ctrl+V paste of `pasted`: hands the clipboard back with
// `saved` while it still holds `pasted`, unless a capture started since
// CAPTURE_STARTS was `captures` (the clipboard is then that capture's).
rt::Task<void> restore_clipboard_after_polish(platform::App* app, std::string saved, std::string pasted,
                                              std::uint64_t captures);

}  // namespace sayloom::selection
