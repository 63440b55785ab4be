// The real desktop shell: GTK 3 main loop, web views of the web engine
// (WebKitGTK 4.1, a module loaded with the first window: web_engine.hpp),
// status-notifier tray (D-Bus), GIO opener, XDG autostart and scheme
// registration, Unix-socket single instance. See platform/shell.hpp.
//
// Pages are served from the URI scheme kPageScheme ("sayloom-ui://localhost/
// <path>") out of the embedded assets; every page of ours gets the bridge
// (bridge_script.hpp). Page calls are accepted only from documents of that
// origin; a navigation anywhere else is refused in the window, and web,
// mail and telephone links are handed to the default browser instead (no
// other scheme is ever opened).
//
// Threads: construct, build and run on the main thread (the thread that
// called main()).
#pragma once

#include "platform/assets.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/linux/gtk/web_engine.hpp"
#include "platform/shell.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sayloom::platform::gtk {

inline constexpr std::string_view kPageScheme = "sayloom-ui";
inline constexpr std::string_view kPageOrigin = "sayloom-ui://localhost";

struct GtkShellOptions {
  std::vector<std::string> argv;  // this process's arguments, program path first
  const Environment* env = nullptr;
  Files* files = nullptr;
  AssetResolver assets;
  // Test builds only: a script injected after the bridge into every page,
  // with window.__sayloomTest available to it. Empty in normal runs.
  std::string test_script;
  std::size_t runtime_workers = 4;
  // The web engine, asked for on the main thread when a window is built.
  // The program loads the module it carries (web_engine_loader.hpp); tests
  // pass the engine they link. Empty, or a failure, leaves the program
  // without windows.
  std::function<Result<WebEngine*>()> web_engine;
  // Sets up the updater facility when it is registered, on first use: gets
  // the program's arguments after its path and the shell's exit clean-up
  // for a process about to end itself (the single-instance lock is
  // released). Empty: updater() fails.
  std::function<Result<std::shared_ptr<Updater>>(std::vector<std::string> args, std::function<void()> exit_clean_up)>
      make_updater;
  // Runs on the main thread just before GTK opens the display, in the
  // instance that goes on running (not in a start that hands over to it).
  // The program caches GDK's GL visuals here (gl_visuals_cache.hpp). Empty:
  // nothing.
  std::function<void()> before_display_open;
};

class GtkShellBackend final : public ShellBackend {
 public:
  explicit GtkShellBackend(GtkShellOptions options);
  ~GtkShellBackend() override;

  Result<Built> build(AppContext context, ShellConfig config) override;
  int run(App& app, RunEventCallback on_run_event) override;

 private:
  GtkShellOptions options_;
};

}  // namespace sayloom::platform::gtk
