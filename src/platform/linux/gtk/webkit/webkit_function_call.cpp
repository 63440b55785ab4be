// WebKitView::call_function: a function of the page called with string
// arguments through webkit_web_view_call_async_javascript_function. Its
// source text is the same on every call, so the page's script engine finds
// it compiled in its code cache; a script text made for each call (a value
// written into it) would be compiled anew and kept in that cache each time.
#include "platform/linux/gtk/webkit/webkit_view.hpp"

#include <webkit2/webkit2.h>

namespace sayloom::platform::gtk::webkit {

bool WebKitView::call_function(std::string_view body, const std::pair<std::string_view, std::string_view>& first,
                               const std::pair<std::string_view, std::string_view>& second) {
  if (view_ == nullptr) return true;
  // (g_utf8_validate also refuses a NUL inside the given length, which a
  // variant's string cannot hold.)
  for (const auto* arg : {&first, &second}) {
    if (!g_utf8_validate(arg->first.data(), static_cast<gssize>(arg->first.size()), nullptr) ||
        !g_utf8_validate(arg->second.data(), static_cast<gssize>(arg->second.size()), nullptr)) {
      return false;
    }
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  for (const auto* arg : {&first, &second}) {
    const std::string name(arg->first);
    gchar* value = g_strndup(arg->second.data(), arg->second.size());
    g_variant_builder_add(&args, "{sv}", name.c_str(), g_variant_new_take_string(value));
  }
  webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  return true;
}

}  // namespace sayloom::platform::gtk::webkit
