#include "platform/linux/gtk/display_loss.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sayloom::platform::gtk {
namespace {

// Set on the main thread, copied by the handler on any thread.
std::mutex action_mutex;
std::function<void()> lost_action;
// Set once, before the handler can run.
XIOErrorHandler previous_handler = nullptr;
bool installed = false;
std::once_flag lost_once;

int on_io_error(Display* display) {
  std::call_once(lost_once, [] {
    std::function<void()> action;
    {
      std::lock_guard lock(action_mutex);
      action = lost_action;
    }
    if (action) action();
  });
  std::fflush(nullptr);
  if (previous_handler != nullptr) previous_handler(display);
  std::_Exit(1);
}

}  // namespace

void on_display_lost(std::function<void()> action) {
  {
    std::lock_guard lock(action_mutex);
    lost_action = std::move(action);  // a handler running the one replaced has its own copy
  }
  if (installed) return;
  installed = true;
  previous_handler = XSetIOErrorHandler(on_io_error);
}

}  // namespace sayloom::platform::gtk
