#include "platform/linux/gtk/webkit/webkit_engine.hpp"

#include "platform/linux/gtk/webkit/webkit_view.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace sayloom::platform::gtk::webkit {
namespace {

class WebKitEngine final : public WebEngine {
 public:
  Result<void> register_page_scheme(std::string_view scheme, PageServer server) override {
    // WebKit takes one handler per scheme for the whole process.
    if (server_) return Error::format("the page scheme `{}` is already served", scheme);
    server_ = std::move(server);
    const std::string name(scheme);
    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, name.c_str(), serve, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                          name.c_str());
    return ok();
  }

  Result<std::unique_ptr<WebView>> create_view(const WebViewSpec& spec, WebViewCallbacks callbacks,
                                               WebView* related) override {
    // Every view of this process comes from this engine.
    auto view = WebKitView::create(spec, std::move(callbacks), static_cast<WebKitView*>(related));
    return std::unique_ptr<WebView>(std::move(view));
  }

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& server = static_cast<WebKitEngine*>(data)->server_;
    const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view uri = raw_uri != nullptr ? raw_uri : "";
    std::string_view path = raw_path != nullptr ? raw_path : "";
    std::optional<EmbeddedAsset> asset = server(uri, path);
    if (!asset) {
      const std::string shown(uri);
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %s", shown.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The assets are static: the stream reads them in place.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    const std::string mime(asset->mime_type);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()), mime.c_str());
    g_object_unref(stream);
  }

  PageServer server_;
};

}  // namespace

WebEngine& webkit_engine() {
  // Never destroyed: WebKit may call the scheme handler until the process ends.
  static auto* engine = new WebKitEngine();
  return *engine;
}

}  // namespace sayloom::platform::gtk::webkit

// The module's entry point (see kWebEngineFactorySymbol); the only symbol
// the module exports.
extern "C" __attribute__((visibility("default"))) sayloom::platform::gtk::WebEngine* sayloom_web_engine_v1() {
  return &sayloom::platform::gtk::webkit::webkit_engine();
}
