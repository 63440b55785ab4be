// One GTK window holding one web view of the web engine that shows an
// embedded page.
//
// A transparent window (an overlay) is mapped with an empty shape whenever
// it is shown after being hidden, and gets its full shape back once its page
// reports a frame drawn after the showing: a hidden web view draws nothing,
// so the first frames of a showing would otherwise be the last view of the
// previous one (or, at the first showing, an empty box). The page reports
// through the bridge ("painted", bridge_script.cpp); a page that never
// reports is revealed after a few seconds (kRevealLimitMs).
//
// When the web process ends (it serves every window), the view stays blank
// until its page is loaded again: the window loads it again at once, or
// after a pause when the process keeps ending (page_reload_pacing.hpp). The
// page starts afresh (bridge, listeners, its state asked of the core), and
// an overlay is revealed at its next showing as after its first load. An
// overlay shown while its page waits out such a pause stays concealed past
// kRevealLimitMs, until the reloaded page reports its first frame.
//
// Threads: created on the main thread; the Window operations may be called
// from any thread (see platform/window.hpp): setters are posted to the main
// thread, queries are answered by it. The web view is released on the main
// thread when the window is destroyed (or, for a window still open, when
// this object goes, posted there from another thread).
#pragma once

#include "platform/linux/gtk/main_thread.hpp"
#include "platform/linux/gtk/page_reload_pacing.hpp"
#include "platform/linux/gtk/web_engine.hpp"
#include "platform/window.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace sayloom::platform::gtk {

class GtkShellApp;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // Main thread only. Builds the window with a view of `engine` and (when
  // spec.visible) shows it.
  static Result<std::shared_ptr<WebWindow>> create(GtkShellApp& app, WebEngine& engine, const WindowSpec& spec);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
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

  // Main thread: runs an event's dispatch script (bridge_script.hpp) in this
  // window's page.
  void deliver_event_script(const std::string& script);
  // Main thread: delivers an event whose payload text is longer than
  // kEventPartBytes: part after part, each sent once the page has taken the
  // one before, then the dispatch. Such events reach the page in the order
  // they were handed here (a smaller event may overtake one in parts).
  void deliver_large_event(std::string event, std::shared_ptr<const std::string> payload_text);
  // Main thread: the URI of the page shown now ("" when none).
  std::string current_uri() const;
  bool destroyed() const { return destroyed_.load(); }
  // Main thread: the GTK window is being destroyed.
  void handle_destroyed();
  GtkShellApp& app() const { return app_; }
  // Main thread: the page's view (nullptr once the window is destroyed).
  WebView* view() const { return view_.get(); }
  // Main thread: the page drew a frame after its request `request` (0: after
  // the page loaded). Reveals a window waiting for that frame.
  void page_painted(unsigned request);

 private:
  WebWindow(GtkShellApp& app, std::string label);

  // Runs a setter on the main thread (inline there, posted elsewhere).
  Result<void> apply(std::function<Result<void>(WebWindow&)> op);
  template <class T>
  Result<T> query(std::function<Result<T>(WebWindow&)> op);

  // Main thread: maps the window with an empty shape and asks the page for
  // word of its next frame.
  void show_when_painted();
  // Main thread: gives the window its full shape back.
  void reveal();
  // Main thread: no more waiting for the page's frame (timers dropped).
  void stop_waiting_for_paint();
  static int on_reveal_limit(void* data);
  static int ask_for_paint(void* data);
  static int on_view_drawn(GtkWidget* widget, void* cairo, void* data);
  static int on_reveal_idle(void* data);
  // Main thread: the view's web process ended (`why`, see WebViewCallbacks):
  // its page is loaded again, at once or after the pacing's pause.
  void page_process_ended(const char* why);
  static int on_reload(void* data);

  struct LargeEvent {
    std::string event;
    std::shared_ptr<const std::string> payload_text;
    std::size_t sent = 0;  // bytes of the text already sent as parts
  };
  // Main thread: sends the next script of the oldest large event, unless
  // one is still being run by the page.
  void send_next_part();

  GtkShellApp& app_;
  std::string label_;
  std::deque<LargeEvent> large_events_;  // main thread only
  bool part_in_page_ = false;            // main thread only
  GtkWidget* window_ = nullptr;      // main thread only
  std::unique_ptr<WebView> view_;    // main thread only
  std::string page_uri_;             // the page the window shows
  // Main thread only: loading the page again after its web process ended.
  PageReloadPacing reload_pacing_;
  unsigned reload_ = 0;               // GLib source of the pending load
  // Main thread only: the reveal of a transparent window.
  bool reveal_when_painted_ = false;  // a transparent window
  bool concealed_ = false;            // mapped with an empty shape, waiting for a frame
  bool reveal_on_draw_ = false;       // the page reported its frame: revealed with the next drawing
  unsigned reveal_idle_ = 0;          // GLib source of the reveal after a drawing
  unsigned paint_request_ = 0;        // the latest request to the page
  unsigned reveal_limit_ = 0;         // GLib source of the time limit
  unsigned paint_ask_ = 0;            // GLib source of the pending request
  std::atomic<bool> destroyed_{false};
};

}  // namespace sayloom::platform::gtk
