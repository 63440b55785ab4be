// Opening URLs with the desktop's default handler, and starting helper
// programs.
//
// Real implementation: src/platform/linux/gtk/ (GIO's default handler;
// programs started with an argument vector, never through a shell). Test
// implementation: src/platform/fake/shell/.
//
// Threads: any thread; `open_url` blocks until the desktop has accepted or
// refused the URL; `spawn_detached` returns once the process is started.
#pragma once

#include "core/error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sayloom::platform {

// True for the schemes that the program ever hands to another program:
// http, https, mailto and tel (compared without regard to ASCII case).
bool is_openable_url(std::string_view url);

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the URL with the default handler. URLs whose scheme is not
  // openable (is_openable_url) are refused with an error, never opened.
  virtual Result<void> open_url(const std::string& url) = 0;
  // Starts `argv[0]` (looked up in PATH) with the given arguments and lets
  // go of it at once: the process is not waited for and not left a zombie.
  virtual Result<void> spawn_detached(const std::vector<std::string>& argv) = 0;

 protected:
  Opener() = default;
  Opener(const Opener&) = default;
  Opener& operator=(const Opener&) = default;
};

}  // namespace sayloom::platform
