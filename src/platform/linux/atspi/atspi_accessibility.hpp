// The focused element through AT-SPI, mapped onto the UI Automation terms of
// platform/accessibility.hpp:
//   control type   <- the role (role_map.hpp)
//   value pattern  <- the EditableText interface; read-only unless the
//                     object is EDITABLE and not READ_ONLY
//   text pattern   <- the Text interface; its first selection range's text
//   takes text     <- EDITABLE and not READ_ONLY
//
// All AT-SPI work runs on one dedicated thread, started on first use, which
// keeps a private connection to the accessibility bus (reconnecting when it
// closes). Every D-Bus call is bounded by `call_timeout` and one whole query
// by `query_timeout`; a caller waits at most query_timeout plus a margin.
// Errors: "connect AT-SPI bus" (accessibility off, no session bus) or "find
// focused accessible" over the reason.
//
// Threads: focused_element() from any thread (posts to the AT-SPI thread and
// blocks). A mutex guards the job queue and the lazy start.
#pragma once

#include "platform/accessibility.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <mutex>

namespace sayloom::platform::atspi {

class AtspiAccessibility final : public Accessibility {
 public:
  struct Options {
    std::chrono::milliseconds call_timeout{300};
    std::chrono::milliseconds query_timeout{1500};
    // The foreground window's executable path, for toolkits that never mark
    // a window ACTIVE (see focus_search.hpp); called on the AT-SPI thread,
    // only when no window is ACTIVE. Empty: only ACTIVE windows count.
    std::function<std::optional<std::string>()> foreground_executable;
  };

  AtspiAccessibility();
  explicit AtspiAccessibility(Options options);
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  Result<FocusedElement> focused_element(bool with_selection) override;

 private:
  class Thread;
  std::shared_ptr<Thread> thread();

  Options options_;
  std::mutex mutex_;
  std::shared_ptr<Thread> thread_;
};

}  // namespace sayloom::platform::atspi
