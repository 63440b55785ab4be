// Deep links: registration of the program's URL schemes with the desktop.
// Delivery of opened links is the framework event "deep-link://new-url"
// (payload: a JSON array holding the URL), emitted through App::emit.
//
// Real implementation: src/platform/linux/xdg/ (an XDG desktop entry with
// x-scheme-handler/<scheme>, made the default handler in mimeapps.list).
// Test implementation: src/platform/fake/shell/.
//
// Threads: any thread; each call is a few blocking file operations.
#pragma once

#include "core/error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sayloom::platform {

// The event the deep-link facility emits for an opened link.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

class DeepLink {
 public:
  virtual ~DeepLink() = default;
  // The schemes of the application's configuration ("sayloom").
  virtual std::vector<std::string> schemes() const = 0;
  // Registers every scheme as handled by this program (per user).
  virtual Result<void> register_all() = 0;

 protected:
  DeepLink() = default;
  DeepLink(const DeepLink&) = default;
  DeepLink& operator=(const DeepLink&) = default;
};

}  // namespace sayloom::platform
