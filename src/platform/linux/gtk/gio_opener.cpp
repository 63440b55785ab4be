/*
 * Checks URLs with is_openable_url before passing them to GIO's default handler, and starts
 * programs from an argument vector with g_spawn_async. Both paths turn a GError into an Error with
 * its message and free the GError.
 */
#include "platform/linux/gtk/gio_opener.hpp"

#include <gio/gio.h>

namespace sayloom::platform::gtk {

Result<void> GioOpener::open_url(const std::string& url) {
  if (!is_openable_url(url)) return Error::format("url not allowed: {}", url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "no handler";
    if (error != nullptr) g_error_free(error);
    return Error(text);
  }
  return ok();
}

Result<void> GioOpener::spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error("nothing to start");
  std::vector<char*> args;
  // g_spawn_async takes a non-const char** vector. The pointers refer to argv's strings, which
  // outlive the call, and the vector ends with the null entry the call requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself.
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
  if (!g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "could not start";
    if (error != nullptr) g_error_free(error);
    return Error(text);
  }
  return ok();
}

}  // namespace sayloom::platform::gtk
