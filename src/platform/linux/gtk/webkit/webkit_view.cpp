#include "platform/linux/gtk/webkit/webkit_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace sayloom::platform::gtk::webkit {
namespace {

// The reply to one bridge message; holds the reply and the page's script
// context (for the reply's string value) until it is destroyed.
class WebKitScriptReply final : public ScriptReply {
 public:
  WebKitScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~WebKitScriptReply() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  WebKitScriptReply(const WebKitScriptReply&) = delete;
  WebKitScriptReply& operator=(const WebKitScriptReply&) = delete;

  void send(const std::string& text) override {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  const auto& callbacks = static_cast<WebKitView*>(data)->callbacks();
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text.emplace(raw != nullptr ? raw : "");
    g_free(raw);
  }
  auto answer = std::make_unique<WebKitScriptReply>(reply, jsc_value_get_context(value));
  if (callbacks.on_message) callbacks.on_message(std::move(text), std::move(answer));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: default handling
  }
  const auto& callbacks = static_cast<WebKitView*>(data)->callbacks();
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (callbacks.allow_navigation && callbacks.allow_navigation(uri != nullptr ? uri : "", new_window)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  const auto& callbacks = static_cast<WebKitView*>(data)->callbacks();
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  if (callbacks.on_process_ended) callbacks.on_process_ended(why);
}

// The settings of the views: one object for each way of drawing, shared by
// every view that draws that way (views of one web process that each had
// settings of their own crashed it).
WebKitSettings* page_settings(bool composited) {
  auto make = [](WebKitHardwareAccelerationPolicy policy) {
    WebKitSettings* s = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    // Our pages write the clipboard with navigator.clipboard.writeText after an
    // awaited command (the click's user activation may be gone by then); only
    // the application's own pages are ever loaded (the shell's navigation
    // policy refuses every other document).
    webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
    webkit_settings_set_hardware_acceleration_policy(s, policy);
    return s;
  };
  // Composited: the overlays draw translucent, animated pages on a clear
  // background, and only the composited path gives every frame a cleared
  // surface. Without it this WebKitGTK (2.50) lays each repainted rectangle
  // over the one before in the window's backing store (its Skia bitmap paint
  // ignores the copy operator), so old views stay visible under new ones and
  // translucent areas darken with every frame. The cost is the GL stack in the
  // web process (a software rasteriser where there is no GPU) and a GL
  // compositor for each composited page (the program paints the layers on the
  // processor, app/main.cpp).
  static WebKitSettings* composited_settings = make(WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  // Not composited: an opaque page (settings, onboarding) paints every pixel
  // it repaints, so painting over the old rectangle is harmless, and it needs
  // no compositor of its own.
  static WebKitSettings* painted_settings = make(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return composited ? composited_settings : painted_settings;
}

void on_close(WebKitWebView*, gpointer data) {
  const auto& callbacks = static_cast<WebKitView*>(data)->callbacks();
  if (callbacks.on_close) callbacks.on_close();
}

void add_scripts(WebKitUserContentManager* content, const WebViewSpec& spec) {
  const char* allow[] = {spec.script_origin_pattern.c_str(), nullptr};
  for (const auto& page_script : spec.scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        page_script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        page_script.at_document_start ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                      : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

}  // namespace

std::unique_ptr<WebKitView> WebKitView::create(const WebViewSpec& spec, WebViewCallbacks callbacks,
                                               WebKitView* related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // All windows share one web process: a process of its own for each small
  // page was most of the program's memory (five windows: 466 MB against 185 MB
  // measured with a minimal program). A new view relates to any view still
  // open; the process lives as long as one of its views does. The bridge and
  // its content manager stay per view.
  // The new view stays floating until its window takes it.
  WebKitWebView* related_view = related != nullptr ? related->web_view() : nullptr;
  auto* view = related_view != nullptr
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                                  "settings", page_settings(spec.transparent), "related-view", related_view,
                                                  nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                                  "settings", page_settings(spec.transparent), "web-context",
                                                  webkit_web_context_get_default(), nullptr));
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  std::unique_ptr<WebKitView> self(new WebKitView(view, content, std::move(callbacks)));
  add_scripts(content, spec);
  if (!spec.message_handler.empty()) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, spec.message_handler.c_str(),
                                                                            nullptr);
    std::string signal = "script-message-with-reply-received::" + spec.message_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), self.get());
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self.get());
  g_signal_connect(view, "close", G_CALLBACK(on_close), self.get());
  return self;
}

WebKitView::WebKitView(WebKitWebView* view, WebKitUserContentManager* content, WebViewCallbacks callbacks)
    : view_(view), content_(content), callbacks_(std::move(callbacks)) {
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

WebKitView::~WebKitView() {
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
  if (view_ != nullptr) {  // the widget itself goes with its window
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
}

GtkWidget* WebKitView::widget() { return view_ != nullptr ? GTK_WIDGET(view_) : nullptr; }

void WebKitView::load(const std::string& uri) {
  if (view_ != nullptr) webkit_web_view_load_uri(view_, uri.c_str());
}

void WebKitView::evaluate_script(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebKitView::evaluate_script(const std::string& script, std::function<void()> done) {
  if (view_ == nullptr) return;
  auto* callback = new std::function<void()>(std::move(done));
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> call(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        (*call)();
      },
      callback);
}

std::string WebKitView::current_uri() const {
  if (view_ == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

}  // namespace sayloom::platform::gtk::webkit
