// Start at login (the autostart facility).
//
// Real implementation: src/platform/linux/xdg/ (an XDG autostart desktop
// entry; enabled = the entry is present). Test implementation:
// src/platform/fake/shell/.
//
// Threads: any thread; each call is a few blocking file operations.
#pragma once

#include "core/error.hpp"

namespace sayloom::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;

 protected:
  Autostart() = default;
  Autostart(const Autostart&) = default;
  Autostart& operator=(const Autostart&) = default;
};

}  // namespace sayloom::platform
