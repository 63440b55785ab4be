// The web engine behind the shell's windows, as the shell sees it: a page
// scheme served from the embedded assets, and web views that show a page,
// carry the page bridge and ask the shell about every navigation.
//
// The shell knows no type of the engine's toolkit: the engine (WebKitGTK,
// src/platform/linux/gtk/webkit/) is a module of its own, loaded with the
// first window (web_engine_loader.hpp), so a program without a window never
// maps the web engine's libraries. Tests link the same code statically.
//
// Threads: every function of this file, the destructors included, runs on
// the GTK main thread; callbacks are called there too. No locks.
#pragma once

#include "core/error.hpp"
#include "platform/assets.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace sayloom::platform::gtk {

// The answer to one page call of the bridge (a promise in the page).
class ScriptReply {
 public:
  virtual ~ScriptReply() = default;
  // Resolves the page's promise with `text`; once.
  virtual void send(const std::string& text) = 0;
};

// A script added to every top-level document of the allowed origin.
struct PageScript {
  std::string source;
  bool at_document_start = true;  // false: when the document has been parsed
};

// What the view reports to its window.
struct WebViewCallbacks {
  // A navigation (or a new window, `new_window`) to `uri`: true lets it
  // happen in this view; false refuses it.
  std::function<bool(const std::string& uri, bool new_window)> allow_navigation;
  // A message of the page bridge: its text (nullopt when the page sent
  // something other than a string) and the reply that answers it.
  std::function<void(std::optional<std::string> text, std::unique_ptr<ScriptReply> reply)> on_message;
  // The page asked to close its window (window.close()).
  std::function<void()> on_close;
  // The view's web process ended (it serves every view): `why` is
  // "crashed", "exceeded its memory limit" or "was ended".
  std::function<void(const char* why)> on_process_ended;
};

struct WebViewSpec {
  std::string script_origin_pattern;   // documents that get `scripts`, e.g. "sayloom-ui://localhost/*"
  std::vector<PageScript> scripts;     // in this order
  std::string message_handler;         // window.webkit.messageHandlers.<name>, answering with a reply
  bool transparent = false;            // a clear background (overlays)
};

class WebView {
 public:
  // Disconnects the callbacks and releases the view (the widget goes with
  // its window).
  virtual ~WebView() = default;
  // The view's widget, floating until the container it is added to takes it
  // (which then owns it); nullptr once the widget is gone.
  virtual GtkWidget* widget() = 0;
  // Starts loading `uri`.
  virtual void load(const std::string& uri) = 0;
  // Runs `script` in the page; its result is dropped.
  virtual void evaluate_script(const std::string& script) = 0;
  // The same, and `done` runs on the main thread once the page has run it
  // (or failed to); not at all when the view is already gone.
  virtual void evaluate_script(const std::string& script, std::function<void()> done) = 0;
  // The URI of the page shown now ("" when none).
  virtual std::string current_uri() const = 0;
};

// Serves one request of the page scheme: the whole URI and its path part.
// nullopt: the page does not exist.
using PageServer = std::function<std::optional<EmbeddedAsset>(std::string_view uri, std::string_view path)>;

class WebEngine {
 public:
  virtual ~WebEngine() = default;
  // Serves `scheme` (as a secure scheme) from `server` in every view; once
  // per process, before the first view.
  virtual Result<void> register_page_scheme(std::string_view scheme, PageServer server) = 0;
  // A new view, showing nothing yet. All views share one web process: `related`
  // (a view of this engine still open, or nullptr for the first) is the
  // view whose process the new one joins. Transparent pages are drawn
  // composited, opaque ones are not (see webkit_view.cpp); every page may
  // write the clipboard and never opens windows by itself.
  virtual Result<std::unique_ptr<WebView>> create_view(const WebViewSpec& spec, WebViewCallbacks callbacks,
                                                       WebView* related) = 0;
};

// The module's one exported function: the process's engine, made on the
// first call and never destroyed. The interface version is part of its
// name, so a module built for another version of this file fails to load.
inline constexpr const char* kWebEngineFactorySymbol = "sayloom_web_engine_v1";
using WebEngineFactory = WebEngine* (*)();

}  // namespace sayloom::platform::gtk
