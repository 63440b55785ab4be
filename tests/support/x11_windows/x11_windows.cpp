/*
 * Answers the header's queries through Xlib, each call on a connection of its own that the
 * Connection class opens and closes. A window is found by a depth-first walk from the root window
 * that compares each window's WM_NAME bytes with the title. Once found, the calls read its
 * attributes or its EWMH properties, or send it a message. The error handler is installed before
 * the display opens, so an error on a window that vanished mid-walk does not end the process. Each
 * function gives false when no display can be opened.
 */
#include "support/x11_windows/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sayloom::testing::x11 {
namespace {

// Returning 0 drops the error; the failing call's own status, which every caller checks, then
// carries the failure.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// An Xlib connection that closes itself.
class Connection {
 public:
  Connection() {
    // The handler is process-wide and stays installed after this connection closes.
    XSetErrorHandler(ignore_x_errors);
    dpy_ = XOpenDisplay(nullptr);
  }
  ~Connection() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return dpy_; }

 private:
  Display* dpy_ = nullptr;
};

// Checks a window before its children, taking children in the order XQueryTree lists them; 0 means
// no match anywhere below `w`.
Window find_window(Display* dpy, Window w, const std::string& title) {
  // WM_NAME as its bytes: XFetchName gives up on the UTF8_STRING titles
  // that some programs (st) set.
  XTextProperty name{};
  if (XGetWMName(dpy, w, &name) && name.value != nullptr) {
    // Only 8-bit properties are compared, over `nitems` bytes rather than up to a NUL, and only
    // whole titles match: "Sign in" does not match "Sign in · Sayloom local backend".
    const bool match = name.format == 8 && title == std::string(reinterpret_cast<const char*>(name.value), name.nitems);
    XFree(name.value);
    if (match) return w;
  }
  Window root_ret = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root_ret, &parent, &children, &n)) {
    // The `found == 0` condition stops the walk at the first match.
    for (unsigned int i = 0; i < n && found == 0; ++i) found = find_window(dpy, children[i], title);
    if (children != nullptr) XFree(children);
  }
  return found;
}

Window find_window(Display* dpy, const std::string& title) { return find_window(dpy, DefaultRootWindow(dpy), title); }

bool has_window_type(Display* dpy, Window w, Atom wanted) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // Reads at most 16 atoms of the window's type list; the offset and length count 32-bit units.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), 0, 16, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands format-32 items back as an array of long-sized values, not 32-bit ones.
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
    XFree(data);
  }
  return found;
}

// A viewable window of the type `wanted` at or below `w`.
bool viewable_of_type(Display* dpy, Window w, Atom wanted) {
  XWindowAttributes attributes{};
  // A window that is not viewable ends the search of its whole subtree, since nothing under it can
  // be viewable.
  if (!XGetWindowAttributes(dpy, w, &attributes) || attributes.map_state != IsViewable) return false;
  if (has_window_type(dpy, w, wanted)) return true;
  Window root_ret = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  bool found = false;
  if (XQueryTree(dpy, w, &root_ret, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = viewable_of_type(dpy, children[i], wanted);
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

bool window_exists(const std::string& title) {
  Connection x;
  return x.get() != nullptr && find_window(x.get(), title) != 0;
}

bool window_viewable(const std::string& title) {
  Connection x;
  if (x.get() == nullptr) return false;
  const Window w = find_window(x.get(), title);
  XWindowAttributes attributes{};
  // Short-circuiting keeps the attribute query from running for window 0.
  return w != 0 && XGetWindowAttributes(x.get(), w, &attributes) && attributes.map_state == IsViewable;
}

bool window_is_active(const std::string& title) {
  Connection x;
  Display* dpy = x.get();
  if (dpy == nullptr) return false;
  const Window window = find_window(dpy, title);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // A missing or empty property leaves `active` at 0.
    if (count == 1) active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  // The `window != 0` test stops a missing title from matching an unset active window, where both
  // are 0.
  return window != 0 && active == window;
}

bool popup_menu_viewable() {
  Connection x;
  Display* dpy = x.get();
  if (dpy == nullptr) return false;
  // Searches from the root, so a pop-up menu of any client counts.
  return viewable_of_type(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False));
}

bool close_window(const std::string& title) {
  Connection x;
  Display* dpy = x.get();
  if (dpy == nullptr) return false;
  const Window w = find_window(dpy, title);
  if (w == 0) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XFlush(dpy);
  // True once the message is sent; whether the client then closes is not awaited.
  return true;
}

}  // namespace sayloom::testing::x11
