// The run-event callback: the exit policy that keeps the program in the
// tray. An exit request without a code (the last window closed) is
// refused; one with a code is let through. The Exit event runs the quit's
// clean-up (quit_clean_up.hpp). Ready is ignored.
//
// Threads: main thread (called by the shell's event loop); Exit also from
// the thread that noticed the display's loss.
#pragma once

#include "platform/shell.hpp"

namespace sayloom::lib {

void on_run_event(platform::App& app, platform::RunEvent& event);

}  // namespace sayloom::lib
