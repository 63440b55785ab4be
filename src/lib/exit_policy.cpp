#include "lib/exit_policy.hpp"

namespace sayloom::lib {

void on_run_event(platform::App&, platform::RunEvent& event) {
  if (event.kind() == platform::RunEvent::Kind::ExitRequested && !event.exit_code().has_value()) {
    event.prevent_exit();
  }
}

}  // namespace sayloom::lib
