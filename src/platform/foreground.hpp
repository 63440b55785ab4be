// The program that owns the foreground (active) window.
//
// Threads: any thread; blocks for a few bounded display-server queries.
#pragma once

#include <optional>
#include <string>

namespace sayloom::platform {

// The class hint of a window (X11 WM_CLASS): its instance and class names,
// e.g. "xterm" and "XTerm".
struct WindowClass {
  std::string instance;
  std::string class_name;
  friend bool operator==(const WindowClass&, const WindowClass&) = default;
};

class Foreground {
 public:
  virtual ~Foreground() = default;

  // Full path of the executable of the process owning the foreground window;
  // none when there is no such window or any step fails.
  virtual std::optional<std::string> foreground_executable_path() = 0;

  // The class of the foreground window (or of its nearest ancestor that
  // declares one); none when there is no such window or any step fails.
  virtual std::optional<WindowClass> foreground_window_class() = 0;

  // Whether the primary selection (X11 PRIMARY: the text selected last) is
  // held by the program of the foreground window: the same display client or
  // the same process. False when nobody holds it, another program does, or
  // it cannot be told.
  virtual bool foreground_owns_primary() = 0;
};

}  // namespace sayloom::platform
