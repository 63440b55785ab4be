// The program that owns the foreground (active) window.
//
// Threads: any thread; blocks for a few bounded display-server queries.
#pragma once

#include <optional>
#include <string>

namespace sayloom::platform {

class Foreground {
 public:
  virtual ~Foreground() = default;

  // Full path of the executable of the process owning the foreground window;
  // none when there is no such window or any step fails.
  virtual std::optional<std::string> foreground_executable_path() = 0;
};

}  // namespace sayloom::platform
