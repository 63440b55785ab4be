// Test builds only: a control FIFO through which the desktop tests start a
// selection capture (as a press of the selection hotkey would) and raise
// events for the test page script. One command per line:
//   capture        spawn capture_selection
//   emit NAME      emit event NAME with payload null to every window
//   show popup | show selection-hud | show toast
//                  show that overlay through its window helper, as the
//                  recording start, a capture or a dictation to the
//                  clipboard would
// Other lines are ignored. The program never opens the FIFO unless the
// composition root of a test build asks for it.
//
// Threads: serve_test_control runs on a detached plain thread of its own for
// the life of the process (it blocks in open and read); it takes no lock.
#pragma once

#include "platform/shell.hpp"

#include <string>

namespace sayloom::selection {

void serve_test_control(platform::App* app, std::string fifo_path);

}  // namespace sayloom::selection
