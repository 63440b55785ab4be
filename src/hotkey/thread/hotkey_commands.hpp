// Changing a hotkey at run time: the page commands cmd_set_hotkey and
// cmd_set_selection_hotkey (argument `accelerator`, the new hotkey text).
//
// A change is handed to the hotkey thread, which parses and registers it and
// answers with the outcome; only a hotkey that is active afterwards is
// stored: the text exactly as received goes into the settings (`hotkey` or
// `selection_hotkey`), config.json is saved (a save error is dropped) and
// "config-changed" is emitted with a null payload; the command replies null.
// Otherwise the command replies the error and the settings stay as they
// were (the hotkey thread has put the previous binding back):
//   "hotkey thread not installed"
//   "send to hotkey thread: sending on a closed channel" (the thread ended)
//   "unknown key {:?}", "missing key code in {:?}" (the text does not parse)
//   "register: {}", "register selection: {}" (the system refused it)
//
// cmd_hotkey_capture (argument `armed`, a boolean) is how a page that
// captures a new hotkey keeps the program's own hotkeys out of its way
// (capture_pause.hpp): true while a capture button is armed and its window
// has the focus, renewed every second; false when the capture ends. It
// replies null once the hotkey thread has applied it, with the first two
// errors above otherwise. The destruction of the window that sent true ends
// the pause as well.
//
// Threads: tasks on runtime workers. Locks: the AppState config lock is
// held from before the change is sent until "config-changed" is emitted, so
// concurrent changes are applied and stored in the same order and the
// stored text always names the live binding; no other lock is taken (the
// hotkey thread takes none). cmd_hotkey_capture takes no AppState lock,
// only the hotkey thread's shared mutex to note the window; the window watch
// runs on the main thread and only sends to the hotkey thread.
#pragma once

#include "core/error.hpp"
#include "lib/commands.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/shell.hpp"
#include "runtime/task.hpp"

#include <string>
#include <string_view>

namespace sayloom::hotkey {

inline constexpr std::string_view kConfigChangedEvent = "config-changed";

// Applies the new dictation / selection hotkey and stores it when it is
// active (see above).
rt::Task<Result<void>> set_dictation_hotkey(platform::App& app, const platform::Environment& env,
                                            platform::Files& files, std::string text);
rt::Task<Result<void>> set_selection_hotkey(platform::App& app, const platform::Environment& env,
                                            platform::Files& files, std::string text);

rt::Task<Result<lib::Reply>> cmd_set_hotkey(lib::CommandContext ctx);
rt::Task<Result<lib::Reply>> cmd_set_selection_hotkey(lib::CommandContext ctx);
rt::Task<Result<lib::Reply>> cmd_hotkey_capture(lib::CommandContext ctx);

}  // namespace sayloom::hotkey
