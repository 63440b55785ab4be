#include "lib/setup.hpp"

#include "auth/app_token_store.hpp"  // account (sign-in)
#include "auth/deep_link.hpp"        // account (sign-in)
#include "config/config_file.hpp"
#include "core/debug.hpp"
#include "lib/autostart.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"  // account: the shared HTTP client
#include "paste/app_text_insertion.hpp"  // dictation and selection: text insertion
#include "paste/paste_turn.hpp"          // dictation: pastes wait for held hotkey keys
#include "platform/app_files.hpp"        // dictation: files for tasks
#include "runtime/runtime.hpp"
#include "selection/desktop.hpp"  // selection
#include "selection/watcher.hpp"  // selection
#include "state/app_state.hpp"
#include "tray/tray.hpp"
#include "tray/windows.hpp"
#include "update/auto_update.hpp"  // automatic update

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace sayloom::lib {
namespace {

// Set-up steps that may not fail end the process with a message.
[[noreturn]] void abort_setup(const std::string& message) {
  log::error(log::kLib, "{}", message);
  std::fflush(nullptr);
  std::abort();
}

// ---- steps whose subsystem is not built yet ----
Result<std::shared_ptr<net::HttpClient>> http_client_pending() { return std::shared_ptr<net::HttpClient>(); }
// account: the shared client, with the program's user agent and no time-outs.
Result<std::shared_ptr<net::HttpClient>> make_shared_http_client() {
  return net::HttpClient::create({.user_agent = net::user_agent()});
}
void deep_link_url_callback(platform::App& app, const nlohmann::json& payload) {
  auth::deep_link_url_callback(app, payload);
}
Result<void> install_hotkey_thread_pending(platform::App&) { return ok(); }

}  // namespace

SetupHooks default_setup_hooks() {
  SetupHooks hooks;
  hooks.make_http_client = make_shared_http_client;  // account
  hooks.install_hotkey_thread = install_hotkey_thread_pending;
  hooks.selection_watcher = selection::selection_watcher;
  hooks.deep_link_url_callback = deep_link_url_callback;  // account (sign-in)
  hooks.auto_update_task = update::auto_update_task;  // automatic update
  return hooks;
}

bool needs_onboarding(platform::App& app) {
  auto guard = app.state<state::AppState>().config->lock_blocking();
  return !guard->has_completed_onboarding;
}

Result<void> setup_app(platform::App& app, Services& services, const SetupHooks& hooks) {
  // 1. Settings (first the temporary files of writes a crash cut short).
  config::remove_interrupted_writes(services.env, services.files);
  config::Config config = config::load_config(services.env, services.files);
  bool launch_at_login = config.launch_at_login;

  // 2. The shared state.
  auto http = hooks.make_http_client ? hooks.make_http_client() : http_client_pending();
  if (!http.ok()) abort_setup(fmt::format("could not build the HTTP client: {}", dbg(http.error())));
  app.manage(std::make_shared<state::AppState>(state::make_app_state(std::move(config), std::move(*http))));
  // account (sign-in): the token's credential store, for commands, links and telemetry.
  if (services.credentials != nullptr) auth::register_token_store(app, *services.credentials);
  // dictation: the files that the recording tasks and the transcription job
  // reach through the application; dictation and selection: text insertion.
  platform::register_app_files(app, services.env, services.files);
  if (services.text_insertion != nullptr) paste::register_text_insertion(app, *services.text_insertion);
  // dictation: pastes wait for a held hotkey key (paste/paste_turn.hpp).
  (void)paste::register_paste_turns(app, services.key_state);
  // selection: the desktop pieces of the capture, the polish and the watcher.
  selection::register_selection_desktop(app,
                                        {services.key_state, services.window_focus, services.accessibility_switch});

  // 3. Tray.
  if (auto r = tray::build_tray(app); !r.ok()) return r;

  // 4. Hotkey thread.
  if (hooks.install_hotkey_thread) {
    if (auto r = hooks.install_hotkey_thread(app); !r.ok()) return r;
  }

  // 5. Selection watcher: a detached thread for the rest of the process.
  if (hooks.selection_watcher) {
    try {
      std::thread(hooks.selection_watcher, &app).detach();
    } catch (const std::system_error&) {
      abort_setup("failed to spawn thread");
    }
  }

  // 6. Start at login.
  align_autostart(app, launch_at_login);

  // 7. Onboarding.
  if (needs_onboarding(app)) {
    if (auto r = tray::show_onboarding_window(app); !r.ok()) {
      log::warn(log::kLib, "could not open onboarding: {}", dbg(r.error()));
    }
  }

  // 8. Deep-link scheme registration.
  platform::DeepLink* deep_link = app.deep_link();
  Result<void> registered =
      deep_link != nullptr ? deep_link->register_all() : Result<void>(Error("deep-link plugin not registered"));
  if (!registered.ok()) log::warn(log::kLib, "deep-link register_all: {}", dbg(registered.error()));

  // 9. Deep-link listener, for the life of the process.
  auto on_link = hooks.deep_link_url_callback;
  app.listen(std::string(platform::kDeepLinkEvent), [&app, on_link](const nlohmann::json& payload) {
    if (on_link) on_link(app, payload);
  });

  // 10. Update task, last.
  if (hooks.auto_update_task) app.runtime().spawn("auto_update_task", hooks.auto_update_task(&app));
  return ok();
}

}  // namespace sayloom::lib
