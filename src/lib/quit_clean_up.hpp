// What the program puts back when it ends: after the tray's Quit, the end
// of the session (SIGTERM, SIGHUP), Ctrl+C, and when the display goes away
// first (a logout). The one place for it: the exit policy runs it for the
// shell's Exit run event (exit_policy.hpp), which comes once.
//
//   - the desktop's accessibility switch goes back off if this program
//     turned it on for the selection watcher (selection/accessibility_switch_keeper.hpp)
//   - every recording's file is accounted for: the one in progress is
//     finalised and kept (or discarded when too short), jobs without their
//     transcript are dropped with their file kept, at most 3 s
//     (audio/recording/quit.hpp)
//
// Threads: the main thread after the loop ended, or the thread that noticed
// the display's loss (the main loop may then be stuck); takes the locks of
// the steps above, each bounded.
#pragma once

#include "platform/shell.hpp"

namespace sayloom::lib {

void quit_clean_up(platform::App& app);

}  // namespace sayloom::lib
