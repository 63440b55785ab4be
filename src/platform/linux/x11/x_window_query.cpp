/*
 * Reads window properties and focus state over one Xlib connection, freeing whatever Xlib
 * allocates before returning. active_window tries the root window's _NET_ACTIVE_WINDOW property
 * through long_list_property first, then input_focus_window. parent_window climbs one level with
 * XQueryTree.
 */
#include "platform/linux/x11/x_window_query.hpp"

#include <X11/Xatom.h>

namespace sayloom::platform::x11 {

std::vector<unsigned long> long_list_property(Display* dpy, Window window, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  // Asking for a specific type makes a property of another type come back with its actual type,
  // which the check below rejects.
  const int status = XGetWindowProperty(dpy, window, name, 0, 4096, False, type, &actual, &format,
                                        &count, &after, &data);
  if (status == Success && actual == type && format == 32 && data != nullptr) {
    // For format 32, Xlib hands the items over as an array of unsigned long, whatever that type's
    // width is.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

Window net_active_window(Display* dpy) {
  auto items = long_list_property(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False),
                                  XA_WINDOW);
  return items.empty() ? None : static_cast<Window>(items.front());
}

Window input_focus_window(Display* dpy) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  // PointerRoot means the focus follows the pointer, so no single window holds it.
  if (focus == PointerRoot) return None;
  return focus;
}

Window active_window(Display* dpy) {
  const Window active = net_active_window(dpy);
  // No window manager: the input focus is the foreground window.
  return active != None ? active : input_focus_window(dpy);
}

std::optional<Window> parent_window(Display* dpy, Window window) {
  Window parent = None, root_return = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, window, &root_return, &parent, &children, &count)) return std::nullopt;
  // Only the parent is wanted; the children list is freed unread.
  if (children != nullptr) XFree(children);
  return parent;
}

}  // namespace sayloom::platform::x11
