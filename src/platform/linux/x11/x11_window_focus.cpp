#include "platform/linux/x11/x11_window_focus.hpp"

#include "platform/linux/x11/x_error_trap.hpp"
#include "platform/linux/x11/x_window_query.hpp"

#include <X11/Xatom.h>

#include <optional>
#include <thread>
#include <vector>

namespace sayloom::platform::x11 {
namespace {

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// A running window manager that handles _NET_ACTIVE_WINDOW requests: its
// check window exists and it lists the atom in _NET_SUPPORTED.
bool manager_supports_activation(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  auto check = long_list_property(dpy, root, atom(dpy, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
  if (check.empty() || check.front() == 0) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, static_cast<Window>(check.front()), &attributes)) return false;
  if (sync_and_take_error(dpy)) return false;  // a stale check window: the manager is gone
  const Atom wanted = atom(dpy, "_NET_ACTIVE_WINDOW");
  for (unsigned long supported : long_list_property(dpy, root, atom(dpy, "_NET_SUPPORTED"), XA_ATOM)) {
    if (static_cast<Atom>(supported) == wanted) return true;
  }
  return false;
}

// True when `inner` is `outer` or lies inside it.
bool is_within(Display* dpy, Window inner, Window outer) {
  const Window root = DefaultRootWindow(dpy);
  for (int depth = 0; inner != None && inner != root && depth < 32; ++depth) {
    if (inner == outer) return true;
    const std::optional<Window> parent = parent_window(dpy, inner);
    if (!parent) return false;
    inner = *parent;
  }
  return false;
}

void request_activation(Display* dpy, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.serial = 0;
  event.xclient.send_event = True;
  event.xclient.display = dpy;
  event.xclient.window = window;
  event.xclient.message_type = atom(dpy, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;            // source indication: a pager, which the manager obeys
  event.xclient.data.l[1] = CurrentTime;  // timestamp
  event.xclient.data.l[2] = 0;            // no currently active window of ours
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace

_XDisplay* X11WindowFocus::connection() {
  if (!display_) {
    auto opened = open_display();
    if (!opened) return nullptr;
    display_ = std::move(opened).value();
  }
  return display_.get();
}

WindowId X11WindowFocus::foreground_window() {
  std::lock_guard lock(mutex_);
  Display* dpy = connection();
  if (dpy == nullptr) return kNoWindow;
  const Window window = active_window(dpy);
  if (sync_and_take_error(dpy)) return kNoWindow;
  return static_cast<WindowId>(window);
}

bool X11WindowFocus::is_window(WindowId window) {
  if (window == kNoWindow) return false;
  std::lock_guard lock(mutex_);
  Display* dpy = connection();
  if (dpy == nullptr) return false;
  XWindowAttributes attributes;
  const Status status = XGetWindowAttributes(dpy, static_cast<Window>(window), &attributes);
  const bool failed = sync_and_take_error(dpy).has_value();
  return status != 0 && !failed;
}

bool X11WindowFocus::activate_window(WindowId id) {
  if (id == kNoWindow) return false;
  std::lock_guard lock(mutex_);
  Display* dpy = connection();
  if (dpy == nullptr) return false;
  const auto window = static_cast<Window>(id);
  const bool managed = manager_supports_activation(dpy);
  if (managed) {
    request_activation(dpy, window);
  } else {
    XRaiseWindow(dpy, window);
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  }
  if (sync_and_take_error(dpy)) return false;  // gone, or not viewable

  // The manager may name the window active before the keyboard focus is
  // there (it publishes the property first, or the client takes the focus
  // itself on WM_TAKE_FOCUS): keys sent in between go to the window that
  // had it. So the wait is for both.
  const auto deadline = std::chrono::steady_clock::now() + options_.activate_wait;
  for (;;) {
    const bool named = !managed || net_active_window(dpy) == window;
    const bool focused = is_within(dpy, input_focus_window(dpy), window);
    const bool failed = sync_and_take_error(dpy).has_value();
    if (named && focused && !failed) return true;
    // A client whose focus sits outside its window (a focus proxy of its
    // own) is in front once the manager names it.
    if (std::chrono::steady_clock::now() >= deadline) return managed && named && !failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace sayloom::platform::x11
