#include "platform/linux/gtk/display_loss.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sayloom::platform::gtk {
namespace {

// Set once before the main loop runs, read only by the handler afterwards.
XIOErrorHandler previous_handler = nullptr;
std::function<void()>* lost_action = nullptr;
std::once_flag lost_once;

int on_io_error(Display* display) {
  std::call_once(lost_once, [] {
    if (lost_action != nullptr && *lost_action) (*lost_action)();
  });
  std::fflush(nullptr);
  if (previous_handler != nullptr) previous_handler(display);
  std::_Exit(1);
}

}  // namespace

void on_display_lost(std::function<void()> action) {
  lost_action = new std::function<void()>(std::move(action));  // for the life of the process
  previous_handler = XSetIOErrorHandler(on_io_error);
}

}  // namespace sayloom::platform::gtk
