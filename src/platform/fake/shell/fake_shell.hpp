// An in-memory desktop shell for tests (see platform/shell.hpp).
//
// - Windows: built windows are recorded; every operation appends a line to
//   `calls()` ("build popup", "show popup", "hide popup", "focus settings",
//   "move popup 10,20", "close onboarding"; queries are not recorded).
//   Queries are answered from `screen()`: monitors, cursor, per-window
//   monitor and size. Any operation can be made to fail with
//   fail(op, label) (ops: build, show, hide, focus, move, close, outer_size,
//   current_monitor, available_monitors, cursor_position, is_visible).
// - Events: every emit is recorded in `emitted()`; native listeners run as
//   in the real shell.
// - Pages: invoke(command, args) calls the registered dispatcher as a page
//   of `window_label` would and returns the pending reply.
// - Exit: exit requests go through the run-event callback as in the real
//   shell; `exit_requests()` and `exit_code()` tell what happened.
// - Facilities: FakeOpener, FakeAutostart, FakeDeepLink record calls and
//   inject failures; set_updater() gives updater() its (fake) updater; the
//   tray records its spec and lets a test choose menu
//   entries and raise icon events.
// - Main thread: the thread that created the FakeApp. run_on_main_thread
//   from another thread queues the function until drain_main_thread().
//
// Threads: everything may be called from any thread; one mutex guards the
// recorded data and is never held while handlers or commands run.
#pragma once

#include "platform/shell.hpp"
#include "runtime/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sayloom::platform::fake {

class FakeApp;

struct FakeScreen {
  std::vector<Monitor> monitors;
  std::optional<CursorPosition> cursor;  // nullopt: the query fails
  // The monitor each window is on, by label (index into monitors). Windows
  // not listed are on monitors[0]; -1 means "none".
  std::map<std::string, int> window_monitor;
  // Outer sizes by label; windows not listed report their spec size.
  std::map<std::string, PhysicalSize> window_size;
};

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeApp& app, WindowSpec spec) : app_(app), spec_(std::move(spec)) {}
  const std::string& label() const override { return spec_.label; }
  const WindowSpec& spec() const { return spec_; }

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> close() override;
  Result<PhysicalSize> outer_size() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<CursorPosition> cursor_position() override;
  Result<bool> is_visible() override;

  std::optional<PhysicalPosition> position() const;
  bool closed() const;

 private:
  friend class FakeApp;
  FakeApp& app_;
  WindowSpec spec_;
  bool visible_ = false;  // guarded by the app's mutex
  bool closed_ = false;
  std::optional<PhysicalPosition> position_;
};

class FakeOpener final : public Opener {
 public:
  Result<void> open_url(const std::string& url) override;
  Result<void> spawn_detached(const std::vector<std::string>& argv) override;
  std::vector<std::string> opened_urls() const;
  std::vector<std::vector<std::string>> spawned() const;
  std::optional<std::string> fail_open;   // error text for open_url
  std::optional<std::string> fail_spawn;  // error text for spawn_detached

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::vector<std::string>> spawned_;
};

class FakeAutostart final : public Autostart {
 public:
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;
  bool enabled = false;
  std::optional<std::string> fail_query, fail_enable, fail_disable;
  std::vector<std::string> calls;  // "is_enabled", "enable", "disable"
};

class FakeDeepLink final : public DeepLink {
 public:
  std::vector<std::string> schemes() const override { return {"sayloom"}; }
  Result<void> register_all() override;
  std::optional<std::string> fail_register;
  int register_calls = 0;
};

struct EmittedEvent {
  std::string event;
  nlohmann::json payload;
};

// The settled reply of a page call.
class PendingReply {
 public:
  // Blocks until the call is settled (commands that run as tasks settle on
  // a runtime worker). Returns {ok, value}.
  std::pair<bool, nlohmann::ordered_json> wait() const;
  bool settled() const;
  // The reply channel's end (first value wins).
  void settle(bool ok, nlohmann::ordered_json value);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  std::optional<std::pair<bool, nlohmann::ordered_json>> value_;
};

struct FakeTray {
  TraySpec spec;
};

class FakeApp final : public App {
 public:
  // `runtime` is borrowed (tests usually give it a VirtualClock).
  FakeApp(AppContext context, ShellConfig config, rt::Runtime& runtime);

  // ---- App ----
  const AppContext& context() const override { return context_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> build_window(const WindowSpec& spec) override;
  ListenerId on_window_event(WindowEventHandler handler) override;
  void exit(int code) override;
  rt::Runtime& runtime() override { return runtime_; }
  Opener* opener() override { return has(Plugin::Opener) ? &opener_ : nullptr; }
  Autostart* autostart() override { return has(Plugin::Autostart) ? &autostart_ : nullptr; }
  DeepLink* deep_link() override { return has(Plugin::DeepLink) ? &deep_link_ : nullptr; }
  Result<std::shared_ptr<Updater>> updater() override;
  Result<void> build_tray(TraySpec spec) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Result<void> run_on_main_thread(std::function<void()> fn) override;

  // ---- test controls ----
  FakeScreen& screen() { return screen_; }
  void fail(std::string op, std::string label, std::string message = "injected failure");
  void clear_failures();
  std::vector<std::string> calls() const;
  void clear_calls();
  std::vector<EmittedEvent> emitted() const;
  std::shared_ptr<FakeWindow> fake_window(std::string_view label);

  // A page call from `window_label`.
  std::shared_ptr<PendingReply> invoke(std::string command, nlohmann::json args = nlohmann::json::object(),
                                       std::string window_label = "settings");

  // The user closes a window (as its close button would).
  void user_close(std::string_view label);

  std::optional<FakeTray> tray() const;
  std::optional<std::string> fail_tray;  // error text for build_tray
  void choose_tray_menu(const std::string& id);
  void raise_tray_icon_event(const TrayIconEvent& event);

  // The single-instance callback, as a later start would trigger it.
  void second_start(const std::vector<std::string>& argv, const std::string& cwd);

  void set_run_event_callback(RunEventCallback callback) { on_run_event_ = std::move(callback); }
  std::vector<std::optional<int>> exit_requests() const;
  std::optional<int> exit_code() const;  // set once an exit request was let through

  // Runs what other threads queued with run_on_main_thread.
  void drain_main_thread();

  const ShellConfig& config() const { return config_; }
  FakeOpener& fake_opener() { return opener_; }
  FakeAutostart& fake_autostart() { return autostart_; }
  FakeDeepLink& fake_deep_link() { return deep_link_; }
  // The updater that updater() hands out (none: "updater plugin not
  // registered", as when the facility is not registered).
  void set_updater(std::shared_ptr<Updater> updater);

  // ---- used by FakeWindow ----
  std::optional<Error> failure(std::string_view op, std::string_view label) const;
  void record(std::string line);
  std::mutex& mutex() const { return mutex_; }
  void window_closed(const std::string& label);

 protected:
  EventBus& events() override { return events_; }
  ManagedState& managed() const override { return managed_; }

 private:
  bool has(Plugin plugin) const;
  void request_exit(std::optional<int> code);

  AppContext context_;
  ShellConfig config_;
  rt::Runtime& runtime_;
  std::thread::id main_thread_;
  EventBus events_;
  mutable ManagedState managed_;
  FakeScreen screen_;
  FakeOpener opener_;
  FakeAutostart autostart_;
  FakeDeepLink deep_link_;
  std::shared_ptr<Updater> updater_;  // guarded by mutex_

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::pair<std::string, std::string>, std::string> failures_;
  std::vector<std::string> calls_;
  std::vector<EmittedEvent> emitted_;
  std::vector<std::pair<ListenerId, std::shared_ptr<WindowEventHandler>>> window_handlers_;
  ListenerId next_handler_ = 1;
  std::optional<FakeTray> tray_;
  std::deque<std::function<void()>> main_queue_;
  RunEventCallback on_run_event_;
  std::vector<std::optional<int>> exit_requests_;
  std::optional<int> exit_code_;
};

// A backend that builds FakeApps. build() records the configuration; with
// `instance_running` set it hands over (HandedOver{0}) instead, recording
// the arguments it would have sent. run() runs the set-up hook (its failure
// gives exit code 101 and `setup_failure`), then `after_setup`, and returns
// the code of the exit request that was let through, or -1 when none was.
class FakeShellBackend final : public ShellBackend {
 public:
  explicit FakeShellBackend(rt::Runtime& runtime) : runtime_(runtime) {}

  Result<Built> build(AppContext context, ShellConfig config) override;
  int run(App& app, RunEventCallback on_run_event) override;

  bool instance_running = false;
  std::optional<std::string> fail_build;
  std::function<void(FakeApp&)> before_setup;  // e.g. to script the screen or facilities
  std::function<void(FakeApp&)> after_setup;
  std::optional<std::string> setup_failure;
  std::shared_ptr<FakeApp> app;  // the last built app

 private:
  rt::Runtime& runtime_;
};

}  // namespace sayloom::platform::fake
