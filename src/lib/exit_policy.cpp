/*
 * Handles the run loop's events. An exit request without an exit code is prevented, a request with
 * a code goes ahead, and the final Exit event runs the quit clean-up.
 */
#include "lib/exit_policy.hpp"

#include "lib/quit_clean_up.hpp"

namespace sayloom::lib {

void on_run_event(platform::App& app, platform::RunEvent& event) {
  switch (event.kind()) {
    case platform::RunEvent::Kind::ExitRequested:
      // A request carrying a code, such as the exit(0) of cmd_quit, is let through.
      if (!event.exit_code().has_value()) event.prevent_exit();
      break;
    case platform::RunEvent::Kind::Exit:
      quit_clean_up(app);
      break;
    case platform::RunEvent::Kind::Ready:
      break;
  }
}

}  // namespace sayloom::lib
