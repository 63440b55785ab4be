// The foreground window on X11.
//
//   foreground_window  _NET_ACTIVE_WINDOW on the root window; without a
//                      window manager that publishes it, the input focus
//                      window (PointerRoot and None count as no window).
//   is_window          the window still exists on the server.
//   activate_window    with a window manager that supports
//                      _NET_ACTIVE_WINDOW: the client message a pager sends
//                      (source indication 2) to the root window; without
//                      one: raise the window and XSetInputFocus on it. Then
//                      polls every 10 ms, at most `activate_wait`, until the
//                      window manager names the window active and the input
//                      focus is on the window or one of its children (keys
//                      sent before that would go to the window that had the
//                      focus). When only the manager's word comes within the
//                      wait, that counts.
//
// Threads: any thread. One mutex serialises all calls over one lazily
// opened display connection (retried on the next call when it cannot be
// opened); protocol errors of that connection are trapped, never fatal.
#pragma once

#include "platform/linux/x11/x_display.hpp"
#include "platform/window_focus.hpp"

#include <chrono>
#include <mutex>

namespace sayloom::platform::x11 {

class X11WindowFocus final : public WindowFocus {
 public:
  struct Options {
    // Ample for a window manager on a busy machine; an active window ends
    // the wait at once.
    std::chrono::milliseconds activate_wait{2000};
  };

  X11WindowFocus() = default;
  explicit X11WindowFocus(Options options) : options_(options) {}
  ~X11WindowFocus() override = default;
  X11WindowFocus(const X11WindowFocus&) = delete;
  X11WindowFocus& operator=(const X11WindowFocus&) = delete;

  WindowId foreground_window() override;
  bool is_window(WindowId window) override;
  bool activate_window(WindowId window) override;

 private:
  // Requires mutex_. Null when the display cannot be opened.
  _XDisplay* connection();

  Options options_;
  std::mutex mutex_;
  DisplayPtr display_;
};

}  // namespace sayloom::platform::x11
