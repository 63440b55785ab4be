// The application handle of the GTK shell (private to the backend).
//
// Threads: see platform/shell.hpp. `registry_mutex_` guards the window table
// and the reserved labels; it is never held while GTK or user code runs. The
// web engine is asked for, and its page scheme registered, on the main thread
// when the first window is built; no lock.
#pragma once

#include "platform/linux/gtk/gtk_shell.hpp"
#include "platform/linux/gtk/main_thread.hpp"
#include "platform/linux/gtk/web_window.hpp"
#include "platform/linux/single_instance/single_instance.hpp"
#include "runtime/runtime.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <glib.h>

namespace sayloom::platform::gtk {

class StatusNotifierTray;

class GtkShellApp final : public App {
 public:
  GtkShellApp(AppContext context, ShellConfig config, const GtkShellOptions& options);
  ~GtkShellApp() override;

  const AppContext& context() const override { return context_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> build_window(const WindowSpec& spec) override;
  ListenerId on_window_event(WindowEventHandler handler) override;
  void exit(int code) override;
  rt::Runtime& runtime() override { return *runtime_; }
  Opener* opener() override { return opener_.get(); }
  Autostart* autostart() override { return autostart_.get(); }
  DeepLink* deep_link() override { return deep_link_.get(); }
  Result<std::shared_ptr<Updater>> updater() override;
  Result<void> build_tray(TraySpec spec) override;
  bool on_main_thread() const override { return main_->is_current(); }
  Result<void> run_on_main_thread(std::function<void()> fn) override;

  // ---- used by the backend ----
  // Initialises the facilities after the single-instance step and GTK.
  Result<void> init_facilities(const std::filesystem::path& private_dir);
  void adopt_instance_lock(std::unique_ptr<linux_si::InstanceLock> lock);
  int run_loop(RunEventCallback on_run_event);

  // ---- used by WebWindow (main thread) ----
  MainThread& main() { return *main_; }
  // A view with the bridge (and the test page script) for documents of our
  // own origin.
  WebViewSpec view_spec(bool transparent) const;
  // True when the window may load `uri`; other web/mail/tel addresses are
  // opened in the browser.
  bool allow_navigation(const std::string& uri, bool new_window);
  // A bridge message of `window`'s page (nullopt: not a string).
  void on_script_message(WebWindow& window, std::optional<std::string> text, std::unique_ptr<ScriptReply> reply);
  void window_destroyed(const std::string& label);
  // Main thread; takes registry_mutex_. The web view of a window still open, for a new
  // window to share its web process; nullptr when no window is open.
  WebView* open_view();
  const AssetResolver& assets() const { return assets_; }

 protected:
  EventBus& events() override { return events_; }
  ManagedState& managed() const override { return managed_; }

 private:
  // Main thread: the web engine, loaded with the first window, whose page
  // scheme then serves this application's assets. A failure is logged once
  // and returned for every window.
  Result<WebEngine*> web_engine();
  Result<void> deliver_to_pages(std::string_view event, const nlohmann::json& payload);
  void request_exit(std::optional<int> code);
  // The Exit run event, once: after the loop (main thread), or when the
  // display is lost first (the thread that noticed; a second caller waits
  // until the first one's event has been handled).
  void emit_exit_event(int code);
  void notify_window_event(WindowEvent::Kind kind, const std::string& label);
  void serve_second_start();
  static int on_instance_socket(int fd, GIOCondition condition, void* data);
  // The exit clean-up for the updater, from any thread: the single-instance
  // lock is released on the main thread (waited for up to a few seconds).
  void clean_up_before_restart();

  AppContext context_;
  ShellConfig config_;
  std::vector<std::string> argv_;
  const Environment* env_;
  Files* files_;
  AssetResolver assets_;
  std::string test_script_;
  decltype(GtkShellOptions::make_updater) make_updater_;
  decltype(GtkShellOptions::web_engine) load_web_engine_;  // main thread
  bool web_engine_failure_logged_ = false;                 // main thread
  bool open_external_links_ = true;

  // Shared with page replies, which may outlive the application handle.
  std::shared_ptr<MainThread> main_ = std::make_shared<MainThread>();
  std::unique_ptr<rt::Runtime> runtime_;
  EventBus events_;
  mutable ManagedState managed_;

  std::mutex registry_mutex_;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;
  std::set<std::string, std::less<>> reserved_labels_;
  std::vector<std::pair<ListenerId, std::shared_ptr<WindowEventHandler>>> window_handlers_;
  ListenerId next_window_handler_ = 1;

  std::unique_ptr<Opener> opener_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<DeepLink> deep_link_;
  std::mutex updater_mutex_;  // guards updater_
  std::shared_ptr<Updater> updater_;
  std::unique_ptr<StatusNotifierTray> tray_;
  std::filesystem::path private_dir_;
  std::unique_ptr<linux_si::InstanceLock> instance_lock_;
  unsigned instance_watch_ = 0;

  RunEventCallback on_run_event_;  // set before the loop runs, then only read
  std::once_flag exit_event_once_;
  bool loop_running_ = false;
  int exit_code_ = 0;
};

}  // namespace sayloom::platform::gtk
