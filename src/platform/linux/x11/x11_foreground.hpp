// The foreground program on X11: the active window (_NET_ACTIVE_WINDOW on
// the root window, or the input focus when no window manager publishes it),
// the process id that the window or its nearest ancestor declares
// (_NET_WM_PID, only when WM_CLIENT_MACHINE is absent or names this host),
// and that process's executable from /proc/PID/exe; the window's WM_CLASS
// (or its nearest ancestor's). Whether the foreground program holds PRIMARY:
// the selection owner's window and the foreground window come from one
// display client or one process (asked of the X-Resource extension, else
// the windows' _NET_WM_PID) — a terminal may own its selections through
// another window than the one in front (GLFW's helper window in kitty).
//
// Threads: any thread; one mutex guards the lazily opened display
// connection. Blocks for a few round trips; any failure gives none.
#pragma once

#include "platform/foreground.hpp"
#include "platform/linux/x11/x_display.hpp"

#include <mutex>

namespace sayloom::platform::x11 {

class X11Foreground final : public Foreground {
 public:
  X11Foreground() = default;
  ~X11Foreground() override = default;
  X11Foreground(const X11Foreground&) = delete;
  X11Foreground& operator=(const X11Foreground&) = delete;

  std::optional<std::string> foreground_executable_path() override;
  std::optional<WindowClass> foreground_window_class() override;
  bool foreground_owns_primary() override;

 private:
  // Requires mutex_. Null when the display cannot be opened (retried later).
  _XDisplay* connection();

  std::mutex mutex_;
  DisplayPtr display_;
};

// The executable of process `pid` (/proc/PID/exe, with a " (deleted)" suffix
// of a replaced file removed); none when it cannot be read.
std::optional<std::string> executable_of_process(long pid);

}  // namespace sayloom::platform::x11
