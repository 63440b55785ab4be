// One WebKit web view with its content manager (the page bridge and the
// page scripts), its settings and its signal handlers.
//
// Threads: GTK main thread only (creation, calls, callbacks, destruction).
#pragma once

#include "platform/linux/gtk/web_engine.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace sayloom::platform::gtk::webkit {

class WebKitView final : public WebView {
 public:
  // A view in the process of `related` (nullptr: the default web context's
  // first).
  static std::unique_ptr<WebKitView> create(const WebViewSpec& spec, WebViewCallbacks callbacks,
                                            WebKitView* related);
  ~WebKitView() override;
  WebKitView(const WebKitView&) = delete;
  WebKitView& operator=(const WebKitView&) = delete;

  GtkWidget* widget() override;
  void load(const std::string& uri) override;
  void evaluate_script(const std::string& script) override;
  void evaluate_script(const std::string& script, std::function<void()> done) override;
  std::string current_uri() const override;

  const WebViewCallbacks& callbacks() const { return callbacks_; }
  WebKitWebView* web_view() const { return view_; }

 private:
  WebKitView(WebKitWebView* view, WebKitUserContentManager* content, WebViewCallbacks callbacks);

  WebKitWebView* view_;                // the window's; nullptr once finalized (weak pointer)
  WebKitUserContentManager* content_;  // a reference of ours
  WebViewCallbacks callbacks_;
};

}  // namespace sayloom::platform::gtk::webkit
