/*
 * Implements the in-memory shell that tests drive in place of a real desktop. FakeApp holds all
 * shared state (windows, injected failures, recorded calls, emitted events, tray, exit requests,
 * main-thread queue) behind one mutex; each FakeWindow reaches back into its app for that mutex,
 * for failure lookup and for recording. Window and tray handlers, run-event callbacks and queued
 * functions are copied or moved out under the lock and invoked after it is released, so they may
 * call back into the app. FakeShellBackend::build creates the FakeApp, and run executes set-up
 * hooks synchronously, then reports the exit code that was let through.
 */
#include "platform/fake/shell/fake_shell.hpp"

#include <fmt/format.h>

namespace sayloom::platform::fake {

// ---- FakeWindow ----

Result<void> FakeWindow::show() {
  // The failure check and the recording below each take the app mutex themselves, so they sit
  // outside the scoped lock; the mutex is not recursive and taking it twice would deadlock.
  if (auto e = app_.failure("show", label())) return *e;
  {
    std::lock_guard lock(app_.mutex());
    if (closed_) return Error::format("window `{}` is closed", label());
    visible_ = true;
  }
  app_.record("show " + label());
  return ok();
}

Result<void> FakeWindow::hide() {
  if (auto e = app_.failure("hide", label())) return *e;
  {
    std::lock_guard lock(app_.mutex());
    if (closed_) return Error::format("window `{}` is closed", label());
    visible_ = false;
  }
  app_.record("hide " + label());
  return ok();
}

// Unlike show and hide, focus has no closed check, so a closed window still records "focus
// <label>" and succeeds.
Result<void> FakeWindow::set_focus() {
  if (auto e = app_.failure("focus", label())) return *e;
  app_.record("focus " + label());
  return ok();
}

Result<void> FakeWindow::set_position(PhysicalPosition position) {
  if (auto e = app_.failure("move", label())) return *e;
  {
    std::lock_guard lock(app_.mutex());
    position_ = position;
  }
  app_.record(fmt::format("move {} {},{}", label(), position.x, position.y));
  return ok();
}

// The line is recorded before window_closed runs, so "close x" precedes any Destroyed handler's
// effects. Closing an already closed window still records it; window_closed then finds no entry
// and returns early.
Result<void> FakeWindow::close() {
  if (auto e = app_.failure("close", label())) return *e;
  app_.record("close " + label());
  app_.window_closed(label());
  return ok();
}

Result<PhysicalSize> FakeWindow::outer_size() {
  if (auto e = app_.failure("outer_size", label())) return *e;
  std::lock_guard lock(app_.mutex());
  auto& sizes = app_.screen().window_size;
  if (auto it = sizes.find(label()); it != sizes.end()) return it->second;
  // Example: a spec of 400 by 300 with no window_size entry for the label reports {400, 300}.
  return PhysicalSize{static_cast<std::uint32_t>(spec_.width), static_cast<std::uint32_t>(spec_.height)};
}

Result<std::optional<Monitor>> FakeWindow::current_monitor() {
  if (auto e = app_.failure("current_monitor", label())) return *e;
  std::lock_guard lock(app_.mutex());
  const auto& screen = app_.screen();
  // Windows without a window_monitor entry default to index 0, so with an empty monitor list the
  // range check yields an empty optional rather than an error.
  int index = 0;
  if (auto it = screen.window_monitor.find(label()); it != screen.window_monitor.end()) index = it->second;
  if (index < 0 || static_cast<std::size_t>(index) >= screen.monitors.size()) return std::optional<Monitor>();
  return std::optional<Monitor>(screen.monitors[static_cast<std::size_t>(index)]);
}

Result<std::vector<Monitor>> FakeWindow::available_monitors() {
  if (auto e = app_.failure("available_monitors", label())) return *e;
  std::lock_guard lock(app_.mutex());
  return app_.screen().monitors;
}

Result<CursorPosition> FakeWindow::cursor_position() {
  if (auto e = app_.failure("cursor_position", label())) return *e;
  std::lock_guard lock(app_.mutex());
  if (!app_.screen().cursor) return Error("no cursor");
  return *app_.screen().cursor;
}

Result<bool> FakeWindow::is_visible() {
  if (auto e = app_.failure("is_visible", label())) return *e;
  std::lock_guard lock(app_.mutex());
  return visible_;
}

std::optional<PhysicalPosition> FakeWindow::position() const {
  std::lock_guard lock(app_.mutex());
  return position_;
}

bool FakeWindow::closed() const {
  std::lock_guard lock(app_.mutex());
  return closed_;
}

// ---- facilities ----

Result<void> FakeOpener::open_url(const std::string& url) {
  // A URL rejected by is_openable_url is neither recorded nor opened; an allowed URL is recorded
  // before fail_open is checked, so a failed open still appears in opened_urls().
  if (!is_openable_url(url)) return Error::format("url not allowed: {}", url);
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  if (fail_open) return Error(*fail_open);
  return ok();
}

Result<void> FakeOpener::spawn_detached(const std::vector<std::string>& argv) {
  std::lock_guard lock(mutex_);
  spawned_.push_back(argv);
  if (fail_spawn) return Error(*fail_spawn);
  return ok();
}

std::vector<std::string> FakeOpener::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::vector<std::string>> FakeOpener::spawned() const {
  std::lock_guard lock(mutex_);
  return spawned_;
}

// Each call is recorded before its failure check, and a failing enable or disable leaves `enabled`
// unchanged. These members are not locked.
Result<bool> FakeAutostart::is_enabled() {
  calls.emplace_back("is_enabled");
  if (fail_query) return Error(*fail_query);
  return enabled;
}

Result<void> FakeAutostart::enable() {
  calls.emplace_back("enable");
  if (fail_enable) return Error(*fail_enable);
  enabled = true;
  return ok();
}

Result<void> FakeAutostart::disable() {
  calls.emplace_back("disable");
  if (fail_disable) return Error(*fail_disable);
  enabled = false;
  return ok();
}

Result<void> FakeDeepLink::register_all() {
  ++register_calls;
  if (fail_register) return Error(*fail_register);
  return ok();
}

// ---- PendingReply ----

std::pair<bool, nlohmann::ordered_json> PendingReply::wait() const {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wake-ups and against waiting after settle already ran,
  // since the value is checked before blocking.
  done_.wait(lock, [&] { return value_.has_value(); });
  return *value_;
}

bool PendingReply::settled() const {
  std::lock_guard lock(mutex_);
  return value_.has_value();
}

void PendingReply::settle(bool ok, nlohmann::ordered_json value) {
  std::lock_guard lock(mutex_);
  // Only the first settle stores a value; later ones are ignored but still notify.
  if (!value_) value_.emplace(ok, std::move(value));
  done_.notify_all();
}

// ---- FakeApp ----

FakeApp::FakeApp(AppContext context, ShellConfig config, rt::Runtime& runtime)
    : context_(std::move(context)),
      config_(std::move(config)),
      runtime_(runtime),
      main_thread_(std::this_thread::get_id()) {
  // Every event routed to the page sink is recorded and reported as delivered; nothing reaches an
  // actual page.
  events_.set_page_sink([this](std::string_view event, const nlohmann::json& payload) -> Result<void> {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), payload});
    return ok();
  });
}

bool FakeApp::has(Plugin plugin) const {
  // Reads config_ without locking; config_ is only read after construction.
  for (const auto& p : config_.plugins) {
    if (p.plugin == plugin) return true;
  }
  return false;
}

Result<std::shared_ptr<Updater>> FakeApp::updater() {
  std::lock_guard lock(mutex_);
  // Both conditions must hold: an updater set through set_updater is withheld while the Updater
  // plugin is absent from the configuration.
  if (!has(Plugin::Updater) || !updater_) return Error("updater plugin not registered");
  return updater_;
}

void FakeApp::set_updater(std::shared_ptr<Updater> updater) {
  std::lock_guard lock(mutex_);
  updater_ = std::move(updater);
}

std::shared_ptr<Window> FakeApp::get_window(std::string_view label) { return fake_window(label); }

std::shared_ptr<FakeWindow> FakeApp::fake_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Window>> FakeApp::build_window(const WindowSpec& spec) {
  if (auto e = failure("build", spec.label)) return *e;
  std::shared_ptr<FakeWindow> window;
  {
    std::lock_guard lock(mutex_);
    // A duplicate label fails without replacing the existing window or firing handlers.
    if (windows_.contains(spec.label)) return Error::format("a window with label `{}` already exists", spec.label);
    window = std::make_shared<FakeWindow>(*this, spec);
    window->visible_ = spec.visible;
    windows_[spec.label] = window;
    calls_.push_back("build " + spec.label);
  }
  std::vector<std::shared_ptr<WindowEventHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    // Handlers are copied as shared pointers under a second lock and called after it is released,
    // so a handler may call get_window or build another window without deadlocking.
    for (const auto& [id, h] : window_handlers_) handlers.push_back(h);
  }
  for (const auto& h : handlers) (*h)(*this, WindowEvent{WindowEvent::Kind::Created, spec.label});
  return std::shared_ptr<Window>(window);
}

ListenerId FakeApp::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only increase.
  ListenerId id = next_handler_++;
  window_handlers_.emplace_back(id, std::make_shared<WindowEventHandler>(std::move(handler)));
  return id;
}

void FakeApp::window_closed(const std::string& label) {
  bool none_left = false;
  std::vector<std::shared_ptr<WindowEventHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second->closed_ = true;
    it->second->visible_ = false;
    windows_.erase(it);
    // Decided under the lock together with the erase, so when the last window closes an exit
    // request with no code follows the Destroyed handlers.
    none_left = windows_.empty();
    for (const auto& [id, h] : window_handlers_) handlers.push_back(h);
  }
  for (const auto& h : handlers) (*h)(*this, WindowEvent{WindowEvent::Kind::Destroyed, label});
  if (none_left) request_exit(std::nullopt);
}

void FakeApp::user_close(std::string_view label) {
  if (fake_window(label)) window_closed(std::string(label));
}

void FakeApp::exit(int code) { request_exit(code); }

void FakeApp::request_exit(std::optional<int> code) {
  {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(code);
  }
  // The callback is invoked without the lock, so it may call exit_requests() or build windows. A
  // request the callback prevents stays in exit_requests() but never sets exit_code.
  RunEvent event(RunEvent::Kind::ExitRequested, code);
  if (on_run_event_) on_run_event_(*this, event);
  if (event.exit_prevented()) return;
  std::lock_guard lock(mutex_);
  // The first request let through wins. Example: exit(3) then the last window closing leaves
  // exit_code 3; a request without a code maps to 0.
  if (!exit_code_) exit_code_ = code.value_or(0);
}

std::vector<std::optional<int>> FakeApp::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

Result<void> FakeApp::build_tray(TraySpec spec) {
  if (fail_tray) return Error(*fail_tray);
  std::lock_guard lock(mutex_);
  // Only one tray may exist; a second build_tray fails and keeps the first spec.
  if (tray_) return Error::format("a tray with id `{}` already exists", spec.id);
  tray_ = FakeTray{std::move(spec)};
  calls_.push_back("build tray " + tray_->spec.id);
  return ok();
}

std::optional<FakeTray> FakeApp::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void FakeApp::choose_tray_menu(const std::string& id) {
  // tray() returns a copy, so the menu handler runs without the mutex held. Nothing happens when
  // no tray was built or it has no handler.
  auto t = tray();
  if (t && t->spec.on_menu_event) t->spec.on_menu_event(*this, TrayMenuEvent{id});
}

void FakeApp::raise_tray_icon_event(const TrayIconEvent& event) {
  auto t = tray();
  if (t && t->spec.on_icon_event) t->spec.on_icon_event(*this, event);
}

void FakeApp::second_start(const std::vector<std::string>& argv, const std::string& cwd) {
  for (const auto& p : config_.plugins) {
    // Every SingleInstance entry with a callback is invoked, in configuration order.
    if (p.plugin == Plugin::SingleInstance && p.on_second_instance) p.on_second_instance(*this, argv, cwd);
  }
}

Result<void> FakeApp::run_on_main_thread(std::function<void()> fn) {
  // On the main thread the function runs at once, before this returns; from any other thread it is
  // only queued, and success means queued, not run.
  if (on_main_thread()) {
    fn();
    return ok();
  }
  std::lock_guard lock(mutex_);
  main_queue_.push_back(std::move(fn));
  return ok();
}

void FakeApp::drain_main_thread() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) return;
      fn = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    fn();
  }
}

void FakeApp::fail(std::string op, std::string label, std::string message) {
  std::lock_guard lock(mutex_);
  // A rule is keyed by op and label, replaces any earlier message for that pair, and is not
  // consumed: every later matching call fails until clear_failures.
  failures_[{std::move(op), std::move(label)}] = std::move(message);
}

void FakeApp::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::optional<Error> FakeApp::failure(std::string_view op, std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = failures_.find({std::string(op), std::string(label)});
  if (it == failures_.end()) return std::nullopt;
  return Error(it->second);
}

void FakeApp::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

std::vector<std::string> FakeApp::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeApp::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<EmittedEvent> FakeApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::shared_ptr<PendingReply> FakeApp::invoke(std::string command, nlohmann::json args, std::string window_label) {
  auto pending = std::make_shared<PendingReply>();
  // The reply captures the PendingReply by shared pointer, so a command settling later on a worker
  // stays valid even if the test drops its handle.
  InvokeReply reply([pending](bool ok, nlohmann::ordered_json value) { pending->settle(ok, std::move(value)); });
  dispatch_invocation(config_.invoke_handler, *this,
                      Invocation{std::move(command), std::move(args), std::move(window_label), reply});
  return pending;
}

// ---- FakeShellBackend ----

Result<ShellBackend::Built> FakeShellBackend::build(AppContext context, ShellConfig config) {
  if (fail_build) return Error(*fail_build);
  // Handing over needs SingleInstance as the first plugin; a handover leaves `app` pointing at the
  // previously built app.
  if (instance_running && !config.plugins.empty() && config.plugins.front().plugin == Plugin::SingleInstance) {
    return Built(HandedOver{0});
  }
  app = std::make_shared<FakeApp>(std::move(context), std::move(config), runtime_);
  return Built(std::shared_ptr<App>(app));
}

int FakeShellBackend::run(App& built, RunEventCallback on_run_event) {
  // Precondition: `built` must be a FakeApp, as build() produces; any other App is undefined
  // behaviour here.
  auto& fake = static_cast<FakeApp&>(built);
  fake.set_run_event_callback(std::move(on_run_event));
  if (before_setup) before_setup(fake);
  if (fake.config().setup) {
    if (auto r = fake.config().setup(fake); !r.ok()) {
      setup_failure = setup_failure_text(r.error());
      // after_setup is skipped when set-up fails. Nothing runs an event loop, so an exit code
      // exists only if set-up or the hooks requested one; otherwise run returns -1.
      return 101;
    }
  }
  if (after_setup) after_setup(fake);
  return fake.exit_code().value_or(-1);
}

}  // namespace sayloom::platform::fake
