#include "platform/linux/gtk/gtk_app.hpp"

#include "log/log.hpp"
#include "platform/linux/gtk/sni_tray.hpp"
#include "platform/linux/gtk/bridge_script.hpp"
#include "platform/linux/gtk/display_loss.hpp"
#include "platform/linux/gtk/gio_opener.hpp"
#include "platform/linux/gtk/glib_log_bridge.hpp"
#include "platform/json_repeats.hpp"
#include "platform/linux/gtk/web_engine_loader.hpp"
#include "platform/linux/xdg/xdg_facilities.hpp"

#include <gtk/gtk.h>

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <future>
#include <memory>
#include <new>
#include <thread>

namespace sayloom::platform::gtk {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_own_page(std::string_view uri) {
  return starts_with(uri, kPageOrigin) && uri.size() > kPageOrigin.size() && uri[kPageOrigin.size()] == '/';
}

// The reply of one page call; the engine's reply is released on the main
// thread whatever thread drops the last reference.
struct PageReply {
  std::shared_ptr<MainThread> main;
  std::unique_ptr<ScriptReply> reply;
  PageReply(std::shared_ptr<MainThread> m, std::unique_ptr<ScriptReply> r) : main(std::move(m)), reply(std::move(r)) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  ~PageReply() {
    if (main->is_current()) return;  // `reply` goes here
    ScriptReply* r = reply.release();
    (void)main->post([r] { delete r; });  // gone with the loop at exit
  }
  // Main thread.
  void send(bool ok, const nlohmann::ordered_json& value) { reply->send(reply_text(ok, value)); }
};

InvokeReply make_page_reply(const std::shared_ptr<MainThread>& main, std::unique_ptr<ScriptReply> reply) {
  auto page = std::make_shared<PageReply>(main, std::move(reply));
  return InvokeReply([page](bool ok, nlohmann::ordered_json value) {
    if (page->main->is_current()) {
      page->send(ok, value);
      return;
    }
    (void)page->main->post([page, ok, value = std::move(value)] { page->send(ok, value); });
  });
}

// The application whose assets the page scheme serves. The engine takes one
// registration per scheme for the process, so the handler looks the current
// application up (main thread only).
GtkShellApp* g_page_server = nullptr;

std::optional<EmbeddedAsset> serve_page(std::string_view uri, std::string_view path) {
  GtkShellApp* app = g_page_server;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (app == nullptr || !is_own_page(uri) || !app->assets()) return std::nullopt;
  return app->assets()(path);
}

}  // namespace

gboolean GtkShellApp::on_instance_socket(int, GIOCondition, void* data) {
  static_cast<GtkShellApp*>(data)->serve_second_start();
  return G_SOURCE_CONTINUE;
}

GtkShellApp::GtkShellApp(AppContext context, ShellConfig config, const GtkShellOptions& options)
    : context_(std::move(context)),
      config_(std::move(config)),
      argv_(options.argv),
      env_(options.env),
      files_(options.files),
      assets_(options.assets),
      test_script_(options.test_script),
      make_updater_(options.make_updater),
      load_web_engine_(options.web_engine),
      runtime_(std::make_unique<rt::Runtime>(options.runtime_workers)) {
  events_.set_page_sink(
      [this](std::string_view event, const nlohmann::json& payload) { return deliver_to_pages(event, payload); });
  for (const auto& p : config_.plugins) {
    if (p.plugin == Plugin::Opener) open_external_links_ = p.open_external_links;
  }
}

GtkShellApp::~GtkShellApp() {
  if (g_page_server == this) g_page_server = nullptr;
}

void GtkShellApp::adopt_instance_lock(std::unique_ptr<linux_si::InstanceLock> lock) {
  instance_lock_ = std::move(lock);
}

Result<void> GtkShellApp::init_facilities(const std::filesystem::path& private_dir) {
  private_dir_ = private_dir;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) exe = argv_.empty() ? std::filesystem::path("sayloom") : std::filesystem::path(argv_.front());
  xdg::Identity identity{context_.identifier, context_.product_name, exe};
  for (const auto& p : config_.plugins) {
    switch (p.plugin) {
      case Plugin::SingleInstance: break;  // done before GTK started
      case Plugin::DeepLink:
        deep_link_ = std::make_unique<xdg::XdgDeepLink>(*env_, *files_, identity, context_.deep_link_schemes);
        break;
      case Plugin::Opener: opener_ = std::make_unique<GioOpener>(); break;
      case Plugin::Autostart: autostart_ = std::make_unique<xdg::XdgAutostart>(*env_, *files_, identity); break;
      case Plugin::Updater:           // its task is the program's; nothing to start here
      case Plugin::Notification:      // registered, unused
      case Plugin::ClipboardManager:  // registered, unused (pages use the browser clipboard)
        break;
    }
  }

  // The page scheme is served by the default web context, for every window;
  // the engine is loaded, and the scheme registered, with the first window (web_engine()).
  g_page_server = this;
  return ok();
}

Result<WebEngine*> GtkShellApp::web_engine() {
  // The web engine (and the graphics stack it loads) costs tens of
  // megabytes, so a program without a window never loads it.
  const auto loading = std::chrono::steady_clock::now();
  auto engine = load_web_engine_ ? load_web_engine_() : Result<WebEngine*>(Error("load web engine: none given"));
  if (!engine.ok()) {
    if (!std::exchange(web_engine_failure_logged_, true)) {
      log::error(log::kLib, "no windows can be opened: {}", engine.error());
    }
    return engine;
  }
  // One registration for the process (the engine's default web context).
  static bool registered = false;
  if (!registered) {
    if (auto r = (*engine)->register_page_scheme(kPageScheme, serve_page); !r.ok()) {
      return std::move(r).error().context("serve the pages");
    }
    registered = true;
    // Part of the wait for the first window (the popup at the first press).
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - loading);
    log::info(log::kLib, "web engine loaded in {} ms", ms.count());
  }
  return engine;
}

WebView* GtkShellApp::open_view() {
  std::lock_guard lock(registry_mutex_);
  for (const auto& [label, window] : windows_) {
    if (!window->destroyed() && window->view() != nullptr) return window->view();
  }
  return nullptr;
}

std::shared_ptr<Window> GtkShellApp::get_window(std::string_view label) {
  std::lock_guard lock(registry_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

Result<std::shared_ptr<Window>> GtkShellApp::build_window(const WindowSpec& spec) {
  {
    std::lock_guard lock(registry_mutex_);
    if (windows_.contains(spec.label) || reserved_labels_.contains(spec.label)) {
      return Error::format("a window with label `{}` already exists", spec.label);
    }
    reserved_labels_.insert(spec.label);
  }
  auto built = main_->call<std::shared_ptr<Window>>([this, spec]() -> Result<std::shared_ptr<Window>> {
    auto engine = web_engine();
    if (!engine.ok()) return std::move(engine).error();
    auto window = WebWindow::create(*this, **engine, spec);
    if (!window.ok()) return std::move(window).error();
    {
      std::lock_guard lock(registry_mutex_);
      windows_[spec.label] = *window;
      reserved_labels_.erase(spec.label);
    }
    notify_window_event(WindowEvent::Kind::Created, spec.label);
    return std::shared_ptr<Window>(*window);
  });
  if (!built.ok()) {
    std::lock_guard lock(registry_mutex_);
    reserved_labels_.erase(spec.label);
  }
  return built;
}

ListenerId GtkShellApp::on_window_event(WindowEventHandler handler) {
  std::lock_guard lock(registry_mutex_);
  ListenerId id = next_window_handler_++;
  window_handlers_.emplace_back(id, std::make_shared<WindowEventHandler>(std::move(handler)));
  return id;
}

void GtkShellApp::notify_window_event(WindowEvent::Kind kind, const std::string& label) {
  std::vector<std::shared_ptr<WindowEventHandler>> handlers;
  {
    std::lock_guard lock(registry_mutex_);
    for (const auto& [id, h] : window_handlers_) handlers.push_back(h);
  }
  WindowEvent event{kind, label};
  for (const auto& h : handlers) (*h)(*this, event);
}

void GtkShellApp::window_destroyed(const std::string& label) {
  bool none_left = false;
  {
    std::lock_guard lock(registry_mutex_);
    windows_.erase(label);
    none_left = windows_.empty() && reserved_labels_.empty();
  }
  notify_window_event(WindowEvent::Kind::Destroyed, label);
  // Like other desktop frameworks, the shell asks to leave when its last
  // window is gone; the run-event callback decides.
  if (none_left && loop_running_) request_exit(std::nullopt);
}

Result<void> GtkShellApp::deliver_to_pages(std::string_view event, const nlohmann::json& payload) {
  // The payload's text is made here, once for every page, on the emitting
  // thread: the main thread only hands scripts on, and a huge payload is
  // neither copied per window nor into the web engine whole.
  std::string text;
  try {
    text = event_payload_text(payload);
  } catch (const std::bad_alloc&) {
    return Error("no memory for the event's payload");
  }
  auto targets = [this] {
    std::vector<std::shared_ptr<WebWindow>> out;
    std::lock_guard lock(registry_mutex_);
    for (const auto& [label, w] : windows_) out.push_back(w);
    return out;
  };
  if (text.size() <= kEventPartBytes) {
    // One script text per event. Measured with bench_soak, its web process
    // figures stay the same with the script engine's code cache switched
    // off, so compiled scripts are not kept; passing the text instead as an
    // argument of one constant function
    // (webkit_web_view_call_async_javascript_function) leaves about 200
    // bytes per call in this process with WebKitGTK 2.50.
    return main_->post([targets, script = event_dispatch_script(event, text)] {
      for (const auto& w : targets()) w->deliver_event_script(script);
    });
  }
  auto shared = std::make_shared<const std::string>(std::move(text));
  return main_->post([targets, name = std::string(event), shared]() mutable {
    for (const auto& w : targets()) w->deliver_large_event(name, shared);
    shared.reset();
  });
}

void GtkShellApp::exit(int code) {
  auto posted = main_->post([this, code] { request_exit(code); });
  if (!posted.ok()) {
    log::error(log::kLib, "failed to exit: {}", posted.error());
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

Result<std::shared_ptr<Updater>> GtkShellApp::updater() {
  bool registered = false;
  for (const auto& p : config_.plugins) registered = registered || p.plugin == Plugin::Updater;
  if (!registered || !make_updater_) return Error("updater plugin not registered");
  std::lock_guard lock(updater_mutex_);
  if (!updater_) {
    std::vector<std::string> args;
    if (argv_.size() > 1) args.assign(argv_.begin() + 1, argv_.end());
    auto made = make_updater_(std::move(args), [this] { clean_up_before_restart(); });
    if (!made) return std::move(made).error();
    updater_ = std::move(*made);
  }
  return updater_;
}

void GtkShellApp::clean_up_before_restart() {
  auto release = [this] {
    if (instance_watch_ != 0) g_source_remove(std::exchange(instance_watch_, 0u));
    if (instance_lock_) instance_lock_->release();
  };
  if (main_->is_current()) {
    release();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> released = done->get_future();
  if (!main_->post([release, done] {
        release();
        done->set_value();
      })) {
    return;  // the loop is gone: so is the lock's user; the kernel drops the lock at exit
  }
  // The process ends right after this; a main thread stuck elsewhere must
  // not keep the update from finishing.
  (void)released.wait_for(std::chrono::seconds(5));
}

void GtkShellApp::request_exit(std::optional<int> code) {
  RunEvent event(RunEvent::Kind::ExitRequested, code);
  if (on_run_event_) on_run_event_(*this, event);
  if (event.exit_prevented()) return;
  exit_code_ = code.value_or(0);
  if (loop_running_) gtk_main_quit();
}

Result<void> GtkShellApp::run_on_main_thread(std::function<void()> fn) {
  if (main_->is_current()) {
    fn();
    return ok();
  }
  return main_->post(std::move(fn));
}

Result<void> GtkShellApp::build_tray(TraySpec spec) {
  if (!main_->is_current()) return Error("the tray is built on the main thread");
  if (tray_) return Error::format("a tray with id `{}` already exists", spec.id);
  auto tray = StatusNotifierTray::build(*this, std::move(spec));
  if (!tray.ok()) return std::move(tray).error();
  tray_ = std::move(*tray);
  return ok();
}

WebViewSpec GtkShellApp::view_spec(bool transparent) const {
  WebViewSpec spec;
  // Only documents of our own origin get the bridge.
  spec.script_origin_pattern = fmt::format("{}/*", kPageOrigin);
  spec.scripts.push_back({bridge_script(!test_script_.empty()), true});
  if (!test_script_.empty()) spec.scripts.push_back({test_script_, false});
  spec.message_handler = kBridgeHandler;
  spec.transparent = transparent;
  return spec;
}

bool GtkShellApp::allow_navigation(const std::string& uri, bool new_window) {
  if (is_own_page(uri) && !new_window) return true;
  if (is_own_page(uri)) return false;  // no second window for our own pages
  if (open_external_links_ && opener_ && is_openable_url(uri)) {
    if (auto opened = opener_->open_url(uri); !opened.ok()) {
      log::warn(log::kLib, "could not open {} in the browser: {}", uri, opened.error());
    }
  } else if (uri != "about:blank") {
    log::warn(log::kLib, "navigation to {} refused", uri);
  }
  return false;
}

void GtkShellApp::on_script_message(WebWindow& window, std::optional<std::string> text,
                                    std::unique_ptr<ScriptReply> reply) {
  InvokeReply answer = make_page_reply(main_, std::move(reply));
  if (!is_own_page(window.current_uri())) {
    log::warn(log::kLib, "page call from {} refused: not one of the application's pages", window.current_uri());
    answer.reject("commands are accepted only from the application's pages");
    return;
  }
  std::optional<JsonWithRepeats> parsed;
  if (text) parsed = parse_noting_repeats(*text);
  nlohmann::json body = parsed ? std::move(parsed->value) : nlohmann::json();
  const bool repeats_outside_args = parsed && paths_inside(parsed->repeated, "args").size() < parsed->repeated.size();
  if (!body.is_object() || !body.contains("kind") || !body["kind"].is_string() || repeats_outside_args) {
    answer.reject("malformed bridge message");
    return;
  }
  const std::string kind = body["kind"];
  auto text_field = [&](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };

  if (kind == "invoke") {
    Invocation invocation{text_field("command"), body.value("args", nlohmann::json::object()), window.label(),
                          answer, paths_inside(parsed->repeated, "args")};
    dispatch_invocation(config_.invoke_handler, *this, std::move(invocation));
  } else if (kind == "openUrl") {
    std::string url = text_field("url");
    if (!is_openable_url(url)) {
      answer.reject(fmt::format("url not allowed: {}", url));
    } else if (!opener_) {
      answer.reject("opener plugin not registered");
    } else if (auto opened = opener_->open_url(url); opened.ok()) {
      answer.resolve(nullptr);
    } else {
      answer.reject(opened.error().message());
    }
  } else if (kind == "painted") {
    // The page drew a frame after the shell's request `n` (0: after loading).
    auto n = body.find("n");
    const bool counted = n != body.end() && n->is_number_unsigned() && n->get<std::uint64_t>() <= UINT_MAX;
    window.page_painted(counted ? n->get<unsigned>() : 0u);
    answer.resolve(nullptr);
  } else if (kind == "testReport" && !test_script_.empty()) {
    log::info(log::kLib, "page-test {}: {}", window.label(), text_field("text"));
    answer.resolve(nullptr);
  } else if (kind == "testEmit" && !test_script_.empty()) {
    // Emitted from another thread, as the program's own events are.
    std::thread([this, event = text_field("event"), payload = body.value("payload", nlohmann::json())] {
      if (auto r = emit(event, payload); !r.ok()) log::warn(log::kLib, "test emit failed: {}", r.error());
    }).detach();
    answer.resolve(nullptr);
  } else {
    answer.reject("unknown bridge message");
  }
}

void GtkShellApp::serve_second_start() {
  if (!instance_lock_) return;
  SecondInstanceCallback callback;
  for (const auto& p : config_.plugins) {
    if (p.plugin == Plugin::SingleInstance) callback = p.on_second_instance;
  }
  auto served = instance_lock_->serve_one([&](const linux_si::SecondStart& start) {
    if (callback) callback(*this, start.argv, start.cwd);
  });
  if (!served.ok()) log::warn(log::kLib, "second-instance hand-over dropped: {}", served.error());
}

int GtkShellApp::run_loop(RunEventCallback on_run_event) {
  on_run_event_ = std::move(on_run_event);
  if (instance_lock_) {
    instance_watch_ = g_unix_fd_add(instance_lock_->listen_fd(), G_IO_IN, on_instance_socket, this);
  }
  // The set-up hook runs once the loop is running.
  (void)main_->post([this] {
    if (config_.setup) {
      if (auto r = config_.setup(*this); !r.ok()) {
        std::string text = setup_failure_text(r.error());
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(nullptr);
        if (instance_lock_) instance_lock_->release();
        std::_Exit(101);
      }
    }
    RunEvent ready(RunEvent::Kind::Ready, std::nullopt);
    if (on_run_event_) on_run_event_(*this, ready);
  });
  loop_running_ = true;
  // The end of the session (SIGTERM, SIGHUP) and Ctrl+C quit as the tray's
  // Quit does, so what the program puts back when it quits is put back.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(
        signal,
        [](gpointer self) -> gboolean {
          static_cast<GtkShellApp*>(self)->request_exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // The end of the session may take the X server away before it signals
  // the program: the Exit event then comes from the thread that noticed.
  on_display_lost([this] {
    log::warn(log::kLib, "{}", kDisplayLostLine);
    emit_exit_event(1);
  });
  gtk_main();
  loop_running_ = false;
  main_->close();
  // Exit clean-up of the facilities: the single-instance lock goes first so
  // a new start can take over at once.
  if (instance_watch_ != 0) g_source_remove(instance_watch_);
  if (instance_lock_) instance_lock_->release();
  emit_exit_event(exit_code_);
  on_display_lost({});  // the application may go after this
  return exit_code_;
}

void GtkShellApp::emit_exit_event(int code) {
  std::call_once(exit_event_once_, [this, code] {
    RunEvent exit_event(RunEvent::Kind::Exit, code);
    if (on_run_event_) on_run_event_(*this, exit_event);
  });
}

// ---------------------------------------------------------------------------

GtkShellBackend::GtkShellBackend(GtkShellOptions options) : options_(std::move(options)) {}
GtkShellBackend::~GtkShellBackend() = default;

Result<ShellBackend::Built> GtkShellBackend::build(AppContext context, ShellConfig config) {
  auto runtime_dir = options_.env != nullptr ? options_.env->var("XDG_RUNTIME_DIR") : std::nullopt;
  auto private_dir = linux_si::instance_dir(runtime_dir, context.identifier, ::getuid());

  std::unique_ptr<linux_si::InstanceLock> lock;
  bool single_instance = !config.plugins.empty() && config.plugins.front().plugin == Plugin::SingleInstance;
  if (single_instance) {
    auto role = linux_si::acquire_instance(private_dir);
    if (!role.ok()) return std::move(role).error().context("single instance");
    if (std::holds_alternative<linux_si::Secondary>(*role)) {
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec);
      linux_si::SecondStart start{options_.argv, ec ? std::string() : cwd.string()};
      if (auto sent = linux_si::forward_to_primary(private_dir, start); !sent.ok()) {
        return std::move(sent).error().context("hand over to the running instance");
      }
      return Built(HandedOver{0});
    }
    lock = std::move(std::get<std::unique_ptr<linux_si::InstanceLock>>(*role));
  } else if (auto made = linux_si::ensure_private_dir(private_dir, ::getuid()); !made.ok()) {
    return std::move(made).error();
  }

  install_glib_log_bridge();
  if (options_.before_display_open) options_.before_display_open();
  if (!gtk_init_check(nullptr, nullptr)) {
    return Error("cannot open the display (GTK could not start)");
  }
  auto app = std::make_shared<GtkShellApp>(std::move(context), std::move(config), options_);
  app->adopt_instance_lock(std::move(lock));
  if (auto r = app->init_facilities(private_dir); !r.ok()) return std::move(r).error();
  return Built(std::shared_ptr<App>(app));
}

int GtkShellBackend::run(App& app, RunEventCallback on_run_event) {
  return static_cast<GtkShellApp&>(app).run_loop(std::move(on_run_event));
}

}  // namespace sayloom::platform::gtk
