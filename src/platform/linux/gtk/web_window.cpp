#include "platform/linux/gtk/web_window.hpp"

#include "log/log.hpp"
#include "platform/linux/gtk/bridge_script.hpp"
#include "platform/linux/gtk/gtk_app.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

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

void on_window_destroy(GtkWidget*, gpointer data) { static_cast<WebWindow*>(data)->handle_destroyed(); }

// How long a shown overlay waits for its page's frame before it is revealed
// anyway (a page that hangs or a web process that is gone): far beyond a
// page's first load on a busy machine.
constexpr unsigned kRevealLimitMs = 5000;
// How long after a showing the page is asked for word of its next frame.
constexpr unsigned kAskForPaintAfterMs = 40;
// How long a window whose page reported its frame waits for the view to draw.
constexpr unsigned kDrawWaitMs = 150;

// Sets the window's shape (drawn and input area) to nothing (`empty`) or
// back to the whole window, directly on the X window: GDK stays unaware, so
// it and the web view go on drawing as for any mapped window. The window
// manager and a compositor follow the shape of the window they frame.
void set_empty_shape(GtkWidget* window, bool empty) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  int event_base = 0;
  int error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) return;  // shown at once, as before
  const ::Window xid = GDK_WINDOW_XID(gdk_window);
  gdk_x11_display_error_trap_push(gdk_display);
  for (int kind : {ShapeBounding, ShapeInput}) {
    if (empty) {
      XShapeCombineRectangles(display, xid, kind, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
      XShapeCombineMask(display, xid, kind, 0, 0, None, ShapeSet);
    }
  }
  XFlush(display);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

// A GLib source's data: the window, if it still exists when the source runs.
using WeakWindow = std::weak_ptr<WebWindow>;
void drop_weak_window(void* data) { delete static_cast<WeakWindow*>(data); }

}  // namespace

WebWindow::WebWindow(GtkShellApp& app, std::string label) : app_(app), label_(std::move(label)) {}

WebWindow::~WebWindow() {
  // A window still open when this object goes (the application ends): its
  // view is released on the main thread.
  if (!view_ || app_.main().is_current()) return;
  WebView* view = view_.release();
  (void)app_.main().post([view] { delete view; });  // the loop is gone at exit: kept to the end
}

Result<std::shared_ptr<WebWindow>> WebWindow::create(GtkShellApp& app, WebEngine& engine, const WindowSpec& spec) {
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
  if (!spec.accepts_focus) {
    // The input hint off (ICCCM): a window manager gives such a window no
    // keyboard focus, also not when it is clicked; its page still gets the
    // pointer, and a <select> list is a popup of its own that grabs input.
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
  }
  if (spec.centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
    gtk_widget_set_app_paintable(win, TRUE);
  }

  // The view calls back while it lives, and this object owns it.
  WebWindow* raw = self.get();
  WebViewCallbacks callbacks;
  callbacks.allow_navigation = [raw](const std::string& uri, bool new_window) {
    return raw->app_.allow_navigation(uri, new_window);
  };
  callbacks.on_message = [raw](std::optional<std::string> text, std::unique_ptr<ScriptReply> reply) {
    raw->app_.on_script_message(*raw, std::move(text), std::move(reply));
  };
  // A page that calls window.close() closes its window.
  callbacks.on_close = [win] { gtk_window_close(GTK_WINDOW(win)); };
  // The process serves every window: each loads its page again.
  callbacks.on_process_ended = [raw](const char* why) { raw->page_process_ended(why); };
  // A new window shares the web process of any window still open.
  auto view = engine.create_view(app.view_spec(spec.transparent), std::move(callbacks), app.open_view());
  if (!view.ok()) {
    gtk_widget_destroy(win);
    return std::move(view).error();
  }
  GtkWidget* widget = (*view)->widget();
  if (!spec.resizable) gtk_widget_set_size_request(widget, width, height);
  gtk_container_add(GTK_CONTAINER(win), widget);

  self->window_ = win;
  self->view_ = std::move(*view);
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), self.get());

  self->page_uri_ = fmt::format("{}/{}", kPageOrigin, spec.page);
  self->view_->load(self->page_uri_);
  gtk_widget_show(widget);
  self->reveal_when_painted_ = spec.transparent;
  if (self->reveal_when_painted_) {
    // The widget may outlive this object (a window left open at exit): the
    // handler holds a weak reference, dropped with the handler.
    g_signal_connect_data(widget, "draw", G_CALLBACK(on_view_drawn), new WeakWindow(self),
                          +[](gpointer data, GClosure*) { drop_weak_window(data); }, G_CONNECT_AFTER);
  }
  if (spec.visible) {
    // The first frame of a new overlay comes with its page's load (the page
    // reports it by itself).
    if (self->reveal_when_painted_) {
      self->show_when_painted();
    } else {
      gtk_widget_show(win);
    }
  }
  return self;
}

void WebWindow::show_when_painted() {
  gtk_widget_realize(window_);
  set_empty_shape(window_, true);
  concealed_ = true;
  gtk_widget_show(window_);
  reveal_on_draw_ = false;
  ++paint_request_;
  if (reveal_limit_ != 0) g_source_remove(reveal_limit_);
  reveal_limit_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kRevealLimitMs, on_reveal_limit,
                                     new WeakWindow(weak_from_this()), drop_weak_window);
  // Asked once the events that set the page's view for this showing have
  // reached the page: they are sent right after the showing (the popup's
  // "recording-started", the heads-up's "selection-reset").
  // A short wait, not an idle callback: the main thread may fall idle
  // between the showing and those events.
  if (paint_ask_ == 0) {
    paint_ask_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kAskForPaintAfterMs, ask_for_paint,
                                    new WeakWindow(weak_from_this()), drop_weak_window);
  }
}

int WebWindow::ask_for_paint(void* data) {
  auto self = static_cast<WeakWindow*>(data)->lock();
  if (!self || self->destroyed()) return G_SOURCE_REMOVE;
  self->paint_ask_ = 0;
  if (self->concealed_ && self->view_ != nullptr) {
    self->view_->evaluate_script(fmt::format("window.__sayloomWhenPainted && window.__sayloomWhenPainted({});",
                                             self->paint_request_));
  }
  return G_SOURCE_REMOVE;
}

int WebWindow::on_reveal_limit(void* data) {
  auto self = static_cast<WeakWindow*>(data)->lock();
  if (!self || self->destroyed()) return G_SOURCE_REMOVE;
  self->reveal_limit_ = 0;
  // A page waiting to be loaded again after its web process ended has
  // nothing to show: the window stays concealed until the reloaded page
  // reports its first frame.
  if (self->concealed_ && !self->reveal_on_draw_ && self->reload_ != 0) return G_SOURCE_REMOVE;
  if (self->concealed_) {
    if (!self->reveal_on_draw_) log::warn(log::kLib, "window `{}` shown before its page drew a frame", self->label_);
    self->reveal();
  }
  return G_SOURCE_REMOVE;
}

void WebWindow::page_painted(unsigned request) {
  // 0: the page has just loaded, so whatever it draws is current.
  if (!concealed_ || (request != 0 && request != paint_request_)) return;
  // The page's frame travels apart from its message: the window is revealed
  // with the view's next drawing, or after a short wait when the frame was
  // drawn before the message came (a page standing still draws no more).
  reveal_on_draw_ = true;
  if (reveal_limit_ != 0) g_source_remove(reveal_limit_);
  reveal_limit_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kDrawWaitMs, on_reveal_limit,
                                     new WeakWindow(weak_from_this()), drop_weak_window);
}

int WebWindow::on_view_drawn(GtkWidget*, void*, void* data) {
  auto self = static_cast<WeakWindow*>(data)->lock();
  if (!self || self->destroyed()) return FALSE;
  if (self->concealed_ && self->reveal_on_draw_ && self->reveal_idle_ == 0) {
    // After this drawing is done.
    self->reveal_idle_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, on_reveal_idle, new WeakWindow(self->weak_from_this()),
                                         drop_weak_window);
  }
  return FALSE;
}

int WebWindow::on_reveal_idle(void* data) {
  auto self = static_cast<WeakWindow*>(data)->lock();
  if (!self || self->destroyed()) return G_SOURCE_REMOVE;
  self->reveal_idle_ = 0;
  if (self->concealed_) self->reveal();
  return G_SOURCE_REMOVE;
}

void WebWindow::page_process_ended(const char* why) {
  log::warn(log::kLib, "web process of window `{}` {}", label_, why);
  // What was on its way to the old page went with it; the new page asks the
  // core for its state as it starts.
  large_events_.clear();
  part_in_page_ = false;
  if (reload_ != 0) return;  // a load is already on its way
  const auto pause = reload_pacing_.process_ended(PageReloadPacing::Clock::now());
  if (pause.count() > 0) {
    log::warn(log::kLib, "web process of window `{}` ended {} times in a row: its page is loaded again in {} s",
              label_, reload_pacing_.ends_in_a_row(), (pause.count() + 999) / 1000);
  }
  // Not from inside the view's signal: from the main loop.
  reload_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<unsigned>(pause.count()), on_reload,
                               new WeakWindow(weak_from_this()), drop_weak_window);
}

int WebWindow::on_reload(void* data) {
  auto self = static_cast<WeakWindow*>(data)->lock();
  if (!self || self->destroyed()) return G_SOURCE_REMOVE;
  self->reload_ = 0;
  if (self->view_ == nullptr) return G_SOURCE_REMOVE;
  self->reload_pacing_.reloading(PageReloadPacing::Clock::now());
  // A new web process starts with the load; the page starts afresh. An
  // overlay waiting for a frame is revealed by the reloaded page's first.
  self->view_->load(self->page_uri_);
  return G_SOURCE_REMOVE;
}

void WebWindow::stop_waiting_for_paint() {
  concealed_ = false;
  reveal_on_draw_ = false;
  if (reveal_limit_ != 0) g_source_remove(std::exchange(reveal_limit_, 0u));
  if (reveal_idle_ != 0) g_source_remove(std::exchange(reveal_idle_, 0u));
}

void WebWindow::reveal() {
  stop_waiting_for_paint();
  if (window_ != nullptr) set_empty_shape(window_, false);
}

void WebWindow::handle_destroyed() {
  stop_waiting_for_paint();
  if (paint_ask_ != 0) g_source_remove(std::exchange(paint_ask_, 0u));
  if (reload_ != 0) g_source_remove(std::exchange(reload_, 0u));
  destroyed_.store(true);
  window_ = nullptr;
  view_.reset();  // the widget itself goes with the window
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
    if (self.reveal_when_painted_ && !gtk_widget_get_visible(self.window_)) {
      self.show_when_painted();
    } else {
      gtk_widget_show(self.window_);
    }
    return ok();
  });
}

Result<void> WebWindow::hide() {
  return apply([](WebWindow& self) -> Result<void> {
    gtk_widget_hide(self.window_);
    self.stop_waiting_for_paint();  // the next showing waits afresh
    return ok();
  });
}

Result<void> WebWindow::set_focus() {
  return apply([](WebWindow& self) -> Result<void> {
    gtk_window_present(GTK_WINDOW(self.window_));
    gtk_widget_grab_focus(self.view_->widget());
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
    // The window's own size: the one it was built with until the window
    // manager has configured it.
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(self.window_), &width, &height);
    GdkWindow* gdk = gtk_widget_get_window(self.window_);
    if (gdk != nullptr && gtk_widget_get_realized(self.window_)) {
      // With its frame, once the window manager has one around it. Right
      // after mapping, the frame it is still building (1 x 1 under openbox)
      // is reported: a frame smaller than the window is no size yet.
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      if (frame.width >= width && frame.height >= height) {
        width = frame.width;
        height = frame.height;
      }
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

void WebWindow::deliver_event_script(const std::string& script) {
  if (destroyed() || view_ == nullptr) return;
  view_->evaluate_script(script);
}

void WebWindow::deliver_large_event(std::string event, std::shared_ptr<const std::string> payload_text) {
  if (destroyed() || view_ == nullptr) return;
  large_events_.push_back(LargeEvent{std::move(event), std::move(payload_text)});
  send_next_part();
}

void WebWindow::send_next_part() {
  if (destroyed() || view_ == nullptr) {
    large_events_.clear();
    return;
  }
  if (part_in_page_ || large_events_.empty()) return;
  LargeEvent& next = large_events_.front();
  std::string script;
  if (next.sent < next.payload_text->size()) {
    const std::string_view text(*next.payload_text);
    script = event_part_script(text.substr(next.sent, kEventPartBytes));
    next.sent += kEventPartBytes;
  } else {
    script = event_parts_dispatch_script(next.event);
    large_events_.pop_front();  // the text goes with the last holder
  }
  part_in_page_ = true;
  std::weak_ptr<WebWindow> weak = weak_from_this();
  view_->evaluate_script(script, [weak] {
    if (auto self = weak.lock()) {
      self->part_in_page_ = false;
      self->send_next_part();
    }
  });
}

std::string WebWindow::current_uri() const {
  if (view_ == nullptr) return {};
  return view_->current_uri();
}

}  // namespace sayloom::platform::gtk
