// The set-up hook: wires every subsystem together once the event loop runs.
//
// Steps, in order (only steps 3 and 4 return their failure; 2 and 5 end the
// process; the others log a warning, target sayloom_lib, and go on):
//   1 load_config                    6 autostart in line with launch_at_login
//   2 AppState created and managed   7 onboarding window when not completed
//   3 build_tray                     8 deep-link scheme registration
//   4 install the hotkey thread      9 listen to "deep-link://new-url"
//   5 start the selection watcher   10 spawn the update task
// Steps whose subsystem is built by a later part of the program are hooks
// (SetupHooks) whose defaults do nothing visible; they keep their place.
//
// Threads: main thread. Step 7 takes the AppState config lock by blocking.
#pragma once

#include "core/error.hpp"
#include "lib/services.hpp"
#include "platform/shell.hpp"
#include "runtime/task.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace sayloom::net {
class HttpClient;
}

namespace sayloom::lib {

struct SetupHooks {
  // Step 2: the shared HTTP client; a failure ends the process.
  std::function<Result<std::shared_ptr<net::HttpClient>>()> make_http_client;
  // Step 4: installs the hotkey thread; a failure fails the set-up.
  std::function<Result<void>(platform::App&)> install_hotkey_thread;
  // Step 5: body of the selection watcher thread (runs detached for the
  // life of the process).
  std::function<void(platform::App*)> selection_watcher;
  // Step 9: the listener of "deep-link://new-url" (main thread).
  std::function<void(platform::App&, const nlohmann::json& payload)> deep_link_url_callback;
  // Step 10: the update task.
  std::function<rt::Task<void>(platform::App*)> auto_update_task;
};

// The hooks of the program as built so far: the pending steps do nothing.
SetupHooks default_setup_hooks();

Result<void> setup_app(platform::App& app, Services& services, const SetupHooks& hooks);

// Blocking wait for the config lock on the calling plain thread, then
// !has_completed_onboarding.
bool needs_onboarding(platform::App& app);

}  // namespace sayloom::lib
