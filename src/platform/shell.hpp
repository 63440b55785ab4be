// The desktop shell: our small application framework. It hosts the web-view
// windows, runs the event loop, routes page calls to the command dispatcher,
// broadcasts events, keeps the managed state, owns the async runtime and the
// tray, and carries the seven facilities (plugins).
//
// Two implementations of `ShellBackend`/`App`:
// - src/platform/linux/gtk/: GTK 3 main loop, WebKitGTK windows,
//   status-notifier tray over D-Bus, GIO opener, XDG autostart / scheme entries,
//   Unix-socket single instance;
// - src/platform/fake/shell/: in memory, for tests (records window
//   operations, emitted events and exit requests; lets a test call commands
//   as a page would; scripted monitors and cursor; injected failures).
//
// Composition: the program fills a `ShellConfig` (facilities in order, the
// command dispatcher, the set-up hook), asks the backend to `build` it and
// then `run`s the application (see src/lib/run.hpp).
//
// Threads:
// - `build` and `run` are called once, on the main thread. The set-up hook,
//   the invoke handler, the single-instance callback, tray handlers, window
//   events and the run-event callback all run on the main thread; only the
//   Exit run event of a shell that lost its display comes from the thread
//   that noticed.
// - Every other `App` member may be called from any thread (window operations
//   are forwarded to the main thread as window.hpp describes; `emit` runs
//   native listeners on the calling thread and posts the event to the pages).
// - Locks: each implementation has a window-registry mutex and the event
//   bus's listener mutex; neither is held while user code (handlers,
//   listeners, commands) runs.
#pragma once

#include "core/error.hpp"
#include "platform/autostart.hpp"
#include "platform/deep_link.hpp"
#include "platform/events.hpp"
#include "platform/invoke.hpp"
#include "platform/managed_state.hpp"
#include "platform/opener.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"
#include "platform/updater.hpp"
#include "platform/window.hpp"
#include "runtime/task.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sayloom::rt {
class Runtime;
}

namespace sayloom::platform {

// The compiled-in identity of the application (the framework's generated
// context).
struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<std::string> deep_link_schemes;
};

// The facilities, in the words the start-up log and the tests use.
enum class Plugin { SingleInstance, DeepLink, Updater, Notification, Opener, ClipboardManager, Autostart };
std::string_view plugin_name(Plugin plugin);

// One registered facility with its settings.
struct PluginEntry {
  Plugin plugin;
  SecondInstanceCallback on_second_instance;  // SingleInstance only
  bool open_external_links = true;            // Opener only: page links to other sites open in the browser
};

// An event of the run loop, handed to the run-event callback.
class RunEvent {
 public:
  enum class Kind {
    Ready,          // the loop runs; the set-up hook has returned
    ExitRequested,  // someone asked to leave; see exit_code()
    Exit,           // the loop is ending with exit_code(), or the display went away (once)
  };
  RunEvent(Kind kind, std::optional<int> exit_code) : kind_(kind), exit_code_(exit_code) {}

  Kind kind() const { return kind_; }
  // ExitRequested: the code asked for, or none when the shell asks on its
  // own (the last window was closed). Exit: the final code.
  std::optional<int> exit_code() const { return exit_code_; }
  // ExitRequested only: keep the loop running.
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  Kind kind_;
  std::optional<int> exit_code_;
  bool prevented_ = false;
};

struct WindowEvent {
  enum class Kind { Created, Destroyed };
  Kind kind;
  std::string label;
};

class App;
using SetupHook = std::function<Result<void>(App& app)>;
using RunEventCallback = std::function<void(App& app, RunEvent& event)>;
using WindowEventHandler = std::function<void(App& app, const WindowEvent& event)>;

// What the program asks the shell to assemble.
struct ShellConfig {
  std::vector<PluginEntry> plugins;  // initialised in this order by build()
  InvokeHandler invoke_handler;
  SetupHook setup;
};

// The application handle: handed to every command, task, handler and hook.
class App {
 public:
  virtual ~App() = default;

  virtual const AppContext& context() const = 0;

  // ---- windows (window.hpp for threads) ----
  // The live window with this label, or null.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Builds and loads a window. A label that a live window already has is an
  // error ("a window with label `x` already exists"); from another thread
  // the call waits until the main thread has built it.
  virtual Result<std::shared_ptr<Window>> build_window(const WindowSpec& spec) = 0;
  // Called on the main thread for every window created or destroyed (for
  // instance the settings window closed by the user).
  virtual ListenerId on_window_event(WindowEventHandler handler) = 0;

  // ---- events (events.hpp) ----
  Result<void> emit(std::string_view event, const nlohmann::json& payload) {
    return events().emit(event, payload);
  }
  ListenerId listen(std::string event, EventHandler handler) {
    return events().listen(std::move(event), std::move(handler));
  }
  void unlisten(ListenerId id) { events().unlisten(id); }

  // ---- exit ----
  // Asks the event loop to end the application with `code`. The run-event
  // callback sees an ExitRequested carrying the code. When the request
  // cannot be posted the shell logs "failed to exit: {}" and ends the
  // process with the code at once.
  virtual void exit(int code) = 0;

  // ---- managed state ----
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return managed().manage<T>(std::move(value));
  }
  template <class T>
  T& state() const {
    return managed().get<T>();
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return managed().try_get<T>();
  }

  // ---- async runtime ----
  virtual rt::Runtime& runtime() = 0;

  // ---- facilities; null when the facility was not registered ----
  virtual Opener* opener() = 0;
  virtual Autostart* autostart() = 0;
  virtual DeepLink* deep_link() = 0;
  // The updater; an error when it is not registered or cannot be set up.
  virtual Result<std::shared_ptr<Updater>> updater() { return Error("updater plugin not registered"); }

  // ---- tray ----
  // Builds the tray icon; it lives until the process ends. Main thread only.
  virtual Result<void> build_tray(TraySpec spec) = 0;

  // ---- main thread ----
  virtual bool on_main_thread() const = 0;
  // Runs `fn` on the main thread: inline when already there, else posted.
  virtual Result<void> run_on_main_thread(std::function<void()> fn) = 0;

 protected:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  virtual EventBus& events() = 0;
  virtual ManagedState& managed() const = 0;
};

// A shell that can build applications.
class ShellBackend {
 public:
  virtual ~ShellBackend() = default;

  // The result of building: either the application, ready to run, or the
  // exit code of a process that handed its arguments to the running
  // instance and must end now.
  struct HandedOver {
    int exit_code = 0;
  };
  using Built = std::variant<std::shared_ptr<App>, HandedOver>;

  // Initialises the facilities in registration order (single instance
  // first; it may hand over and return HandedOver) and prepares the event
  // loop. Errors are the framework's own.
  virtual Result<Built> build(AppContext context, ShellConfig config) = 0;

  // Runs the event loop of a built application until it exits: the set-up
  // hook first (its failure aborts start-up with
  // setup_failure_text(error)), then events. Returns the exit code after the
  // facilities' exit clean-up ran.
  virtual int run(App& app, RunEventCallback on_run_event) = 0;

 protected:
  ShellBackend() = default;
  ShellBackend(const ShellBackend&) = default;
  ShellBackend& operator=(const ShellBackend&) = default;
};

// "Failed to setup app: error encountered during setup hook: <top message>",
// the message with which a shell aborts start-up after a failed set-up hook.
std::string setup_failure_text(const Error& error);

}  // namespace sayloom::platform
