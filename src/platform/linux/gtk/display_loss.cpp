#include "platform/linux/gtk/display_loss.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sayloom::platform::gtk {
namespace {

// Set on the main thread, read by the handler on any thread.
std::atomic<std::function<void()>*> lost_action{nullptr};
// Set once, before the handler can run.
XIOErrorHandler previous_handler = nullptr;
bool installed = false;
std::once_flag lost_once;

int on_io_error(Display* display) {
  std::call_once(lost_once, [] {
    std::function<void()>* action = lost_action.load();
    if (action != nullptr && *action) (*action)();
  });
  std::fflush(nullptr);
  if (previous_handler != nullptr) previous_handler(display);
  std::_Exit(1);
}

}  // namespace

void on_display_lost(std::function<void()> action) {
  // The one replaced is kept: a handler on another thread may be running it.
  (void)lost_action.exchange(new std::function<void()>(std::move(action)));
  if (installed) return;
  installed = true;
  previous_handler = XSetIOErrorHandler(on_io_error);
}

}  // namespace sayloom::platform::gtk
