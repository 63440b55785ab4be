#include "platform/linux/gtk/web_window.hpp"

#include "log/log.hpp"
#include "platform/linux/gtk/bridge_script.hpp"
#include "platform/linux/gtk/gtk_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace sayloom::platform::gtk {
namespace {

Error closed_error(const std::string& label) { return Error::format("window `{}` is closed", label); }

std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

std::uint32_t to_u32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, UINT32_MAX));
}

Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle g{};
  gdk_monitor_get_geometry(monitor, &g);
  int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor m;
  const char* model = gdk_monitor_get_model(monitor);
  m.name = model != nullptr ? model : "";
  m.position = {to_i32(static_cast<double>(g.x) * scale), to_i32(static_cast<double>(g.y) * scale)};
  m.size = {to_u32(static_cast<std::int64_t>(g.width) * scale), to_u32(static_cast<std::int64_t>(g.height) * scale)};
  m.scale_factor = scale;
  return m;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: default handling
  }
  auto* window = static_cast<WebWindow*>(data);
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (window->app().allow_navigation(uri != nullptr ? uri : "", new_window)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The page's web process ended (it serves every window): the pages stay blank
// until their windows are built again, so it is worth a line in the log.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "exceeded its memory limit"
                        : "was ended";
  log::warn(log::kLib, "web process of window `{}` {}", static_cast<WebWindow*>(data)->label(),
            why);
}

// Main thread. One settings object for every view, made with the first: views
// that share a web process must share their settings (a second view with
// settings of its own crashed the shared process once compositing was off).
WebKitSettings* page_settings() {
  static WebKitSettings* settings = [] {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    // Our pages write the clipboard with navigator.clipboard.writeText after an
    // awaited command (the click's user activation may be gone by then); only
    // the application's own pages are ever loaded (see allow_navigation).
    webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
    // The pages are small and mostly static; GPU compositing made the web
    // process load the whole GL stack (a software rasteriser where there is no
    // GPU): 144 MB against 86 MB for one page.
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return s;
  }();
  return settings;
}

void on_window_destroy(GtkWidget*, gpointer data) { static_cast<WebWindow*>(data)->handle_destroyed(); }

}  // namespace

WebWindow::WebWindow(GtkShellApp& app, std::string label) : app_(app), label_(std::move(label)) {}

WebWindow::~WebWindow() = default;

Result<std::shared_ptr<WebWindow>> WebWindow::create(GtkShellApp& app, const WindowSpec& spec) {
  std::shared_ptr<WebWindow> self(new WebWindow(app, spec.label));

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (win == nullptr) return Error::format("could not create window `{}`", spec.label);
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, spec.title.c_str());
  gtk_window_set_decorated(w, spec.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(w, spec.resizable ? TRUE : FALSE);
  auto width = static_cast<int>(std::lround(spec.width));
  auto height = static_cast<int>(std::lround(spec.height));
  gtk_window_set_default_size(w, width, height);
  if (spec.min_width && spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(*spec.min_width));
    hints.min_height = static_cast<int>(std::lround(*spec.min_height));
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(w, spec.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_keep_above(w, spec.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(w, spec.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_focus_on_map(w, spec.focused ? TRUE : FALSE);
  if (spec.centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  // All windows share one web process: a process of its own for each small
  // page was most of the program's memory (five windows: 466 MB against 185 MB
  // measured with a minimal program). A new window relates to any window still
  // open; the process lives as long as one of its views does. The bridge and
  // its content manager stay per window.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebView* related = app.open_view();
  auto* view =
      related != nullptr
          ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                         "settings", page_settings(), "related-view", related,
                                         nullptr))
          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                         "settings", page_settings(), "web-context",
                                         webkit_web_context_get_default(), nullptr));
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

  self->window_ = win;
  self->view_ = view;
  self->content_ = content;
  app.attach_bridge(content, *self);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   self.get());
  // A page that calls window.close() closes its window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_window_close), win);
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), self.get());

  std::string uri = fmt::format("{}/{}", kPageOrigin, spec.page);
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (spec.visible) gtk_widget_show(win);
  return self;
}

void WebWindow::handle_destroyed() {
  destroyed_.store(true);
  window_ = nullptr;
  view_ = nullptr;
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
  // The registry may hold the last reference: keep this object alive until
  // the notification is over.
  auto keep = shared_from_this();
  app_.window_destroyed(label_);
}

Result<void> WebWindow::apply(std::function<Result<void>(WebWindow&)> op) {
  if (destroyed()) return closed_error(label_);
  if (app_.main().is_current()) return op(*this);
  return app_.main().post([self = shared_from_this(), op = std::move(op)] {
    if (!self->destroyed()) (void)op(*self);
  });
}

template <class T>
Result<T> WebWindow::query(std::function<Result<T>(WebWindow&)> op) {
  if (destroyed()) return closed_error(label_);
  auto self = shared_from_this();
  return app_.main().call<T>([self, op = std::move(op)]() -> Result<T> {
    if (self->destroyed()) return closed_error(self->label_);
    return op(*self);
  });
}

Result<void> WebWindow::show() {
  return apply([](WebWindow& self) -> Result<void> {
    gtk_widget_show(self.window_);
    return ok();
  });
}

Result<void> WebWindow::hide() {
  return apply([](WebWindow& self) -> Result<void> {
    gtk_widget_hide(self.window_);
    return ok();
  });
}

Result<void> WebWindow::set_focus() {
  return apply([](WebWindow& self) -> Result<void> {
    gtk_window_present(GTK_WINDOW(self.window_));
    gtk_widget_grab_focus(GTK_WIDGET(self.view_));
    return ok();
  });
}

Result<void> WebWindow::set_position(PhysicalPosition position) {
  return apply([position](WebWindow& self) -> Result<void> {
    int scale = gtk_widget_get_scale_factor(self.window_);
    if (scale < 1) scale = 1;
    gtk_window_move(GTK_WINDOW(self.window_), position.x / scale, position.y / scale);
    return ok();
  });
}

Result<void> WebWindow::close() {
  return apply([](WebWindow& self) -> Result<void> {
    gtk_window_close(GTK_WINDOW(self.window_));
    return ok();
  });
}

Result<PhysicalSize> WebWindow::outer_size() {
  return query<PhysicalSize>([](WebWindow& self) -> Result<PhysicalSize> {
    int scale = std::max(1, gtk_widget_get_scale_factor(self.window_));
    GdkWindow* gdk = gtk_widget_get_window(self.window_);
    int width = 0;
    int height = 0;
    if (gdk != nullptr && gtk_widget_get_realized(self.window_)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(self.window_), &width, &height);
    }
    return PhysicalSize{to_u32(static_cast<std::int64_t>(width) * scale),
                        to_u32(static_cast<std::int64_t>(height) * scale)};
  });
}

Result<std::optional<Monitor>> WebWindow::current_monitor() {
  return query<std::optional<Monitor>>([](WebWindow& self) -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(self.window_);
    GdkWindow* gdk = gtk_widget_get_window(self.window_);
    GdkMonitor* monitor = nullptr;
    if (gdk != nullptr) {
      monitor = gdk_display_get_monitor_at_window(display, gdk);
    } else {
      int x = 0;
      int y = 0;
      gtk_window_get_position(GTK_WINDOW(self.window_), &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
}

Result<std::vector<Monitor>> WebWindow::available_monitors() {
  return query<std::vector<Monitor>>([](WebWindow& self) -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(self.window_);
    std::vector<Monitor> out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe_monitor(m));
    }
    return out;
  });
}

Result<CursorPosition> WebWindow::cursor_position() {
  return query<CursorPosition>([](WebWindow& self) -> Result<CursorPosition> {
    GdkDisplay* display = gtk_widget_get_display(self.window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return Error("no pointer device");
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    int scale = std::max(1, gtk_widget_get_scale_factor(self.window_));
    return CursorPosition{x * scale, y * scale};
  });
}

Result<bool> WebWindow::is_visible() {
  return query<bool>([](WebWindow& self) -> Result<bool> { return gtk_widget_get_visible(self.window_) != FALSE; });
}

void WebWindow::deliver_event(std::string_view event, const nlohmann::json& payload) {
  if (destroyed() || view_ == nullptr) return;
  std::string script = event_dispatch_script(event, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::string WebWindow::current_uri() const {
  if (view_ == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

}  // namespace sayloom::platform::gtk
