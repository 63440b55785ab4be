// The start of the program: logging, the shell with its seven facilities in
// order (single instance, deep link, updater, notification, opener,
// clipboard manager, autostart), the dispatcher and the set-up hook, the
// context built on its own 8 MiB thread, then the event loop.
//
// Returns the process's exit code: 0 after a hand-over to the running
// instance or a requested exit, 101 when start-up aborts (the message went
// to standard error). At the quit the exit policy puts back the accessibility
// switch and accounts for the recordings (lib/quit_clean_up.hpp, at most
// 3 s). The application is kept alive after the loop ends
// (detached threads may still use it): the caller ends the process with
// std::_Exit, without running destructors.
//
// Threads: main thread; does not return while the program runs.
#pragma once

#include "lib/services.hpp"
#include "lib/setup.hpp"
#include "platform/shell.hpp"

#include <optional>

namespace sayloom::lib {

// The shell configuration run() builds (facilities, dispatcher, set-up).
platform::ShellConfig make_shell_config(Services& services, SetupHooks hooks);

// Builds the generated context on a new thread with an 8 MiB stack and
// waits for it; nullopt when the thread cannot be created.
std::optional<platform::AppContext> build_context_on_large_stack();

int run(platform::ShellBackend& backend, Services& services, SetupHooks hooks);

}  // namespace sayloom::lib
