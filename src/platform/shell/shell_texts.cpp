/*
 * Fixed texts of the shell: facility names, the set-up failure message, and the check of which
 * URLs may be handed to another program.
 */
#include "platform/opener.hpp"
#include "platform/shell.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace sayloom::platform {

std::string_view plugin_name(Plugin plugin) {
  switch (plugin) {
    case Plugin::SingleInstance: return "single-instance";
    case Plugin::DeepLink: return "deep-link";
    case Plugin::Updater: return "updater";
    case Plugin::Notification: return "notification";
    case Plugin::Opener: return "opener";
    case Plugin::ClipboardManager: return "clipboard-manager";
    case Plugin::Autostart: return "autostart";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

std::string setup_failure_text(const Error& error) {
  return fmt::format("Failed to setup app: error encountered during setup hook: {}", error.message());
}

bool is_openable_url(std::string_view url) {
  // No blanks or control characters: what is handed on is exactly one URL.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  auto colon = url.find(':');
  // A missing colon or an empty scheme is rejected.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "http" || scheme == "https") {
    // A web address needs "//" and a host after the scheme.
    std::string_view rest = url.substr(colon + 1);
    return rest.size() > 2 && rest.substr(0, 2) == "//";
  }
  // Any other scheme is refused; mailto and tel need something after the colon, so "tel:" fails.
  return (scheme == "mailto" || scheme == "tel") && url.size() > colon + 1;
}

}  // namespace sayloom::platform
