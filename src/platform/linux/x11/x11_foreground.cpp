/*
 * Finds the foreground program on X11 through one lazily opened display connection that a mutex
 * guards. Each public query first resolves the active window. It then walks up the window tree for
 * _NET_WM_PID or WM_CLASS, or asks the X-Resource extension which client made a window. Every
 * query ends with sync_and_take_error: if an X error was taken at that point, the answer is none
 * (or false), whatever the steps found. executable_of_process turns a process id into the target
 * of /proc/PID/exe.
 */
#include "platform/linux/x11/x11_foreground.hpp"

#include "platform/linux/x11/x_error_trap.hpp"
#include "platform/linux/x11/x_window_query.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <climits>
#include <string_view>

namespace sayloom::platform::x11 {
namespace {

// One 32-bit item of a window property; none when missing or of another type.
std::optional<unsigned long> cardinal_property(Display* dpy, Window window, Atom name, Atom type) {
  // The request asks for one 32-bit unit, and Xlib returns format-32 data as an array of long,
  // hence the unsigned long read.
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(dpy, window, name, 0, 1, False, type, &actual, &format,
                                        &count, &after, &data);
  std::optional<unsigned long> value;
  if (status == Success && actual == type && format == 32 && count == 1 && data != nullptr) {
    value = reinterpret_cast<const unsigned long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  return value;
}

std::optional<std::string> string_property(Display* dpy, Window window, Atom name) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A length of 1024 in 32-bit units reads at most 4096 bytes; for format 8, `count` is the number
  // of bytes returned, and the property's type is not checked.
  const int status = XGetWindowProperty(dpy, window, name, 0, 1024, False, AnyPropertyType, &actual,
                                        &format, &count, &after, &data);
  std::optional<std::string> value;
  if (status == Success && format == 8 && data != nullptr) {
    value = std::string(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return value;
}

std::optional<long> pid_of_window(Display* dpy, Window window) {
  const Atom net_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  const Atom client_machine = XInternAtom(dpy, "WM_CLIENT_MACHINE", False);
  const Window root = DefaultRootWindow(dpy);
  // The focus may sit on a child of the top-level window that declares the pid.
  for (int depth = 0; window != None && window != root && depth < 32; ++depth) {
    // A _NET_WM_PID of 0 is skipped, and the walk goes on to the parent.
    if (auto pid = cardinal_property(dpy, window, net_pid, XA_CARDINAL); pid && *pid != 0) {
      if (auto machine = string_property(dpy, window, client_machine)) {
        // The buffer starts zeroed, and gethostname may use all but its last byte, so `host` stays
        // NUL-terminated even when the name is cut short.
        char host[HOST_NAME_MAX + 1] = {};
        gethostname(host, sizeof host - 1);
        // Viewing through c_str() stops at the first NUL, so a WM_CLIENT_MACHINE value stored as
        // "name\0" still equals "name". A mismatch ends the search with none instead of trying an
        // ancestor.
        if (std::string_view(machine->c_str()) != std::string_view(host)) return std::nullopt;
      }
      return static_cast<long>(*pid);
    }
    const std::optional<Window> parent = parent_window(dpy, window);
    if (!parent) return std::nullopt;
    window = *parent;
  }
  return std::nullopt;
}

// WM_CLASS of `window` or of its nearest ancestor that has one.
std::optional<WindowClass> class_of_window(Display* dpy, Window window) {
  const Window root = DefaultRootWindow(dpy);
  for (int depth = 0; window != None && window != root && depth < 32; ++depth) {
    // XGetClassHint returns nonzero on success and fills both strings, each freed with XFree.
    XClassHint hint{};
    if (XGetClassHint(dpy, window, &hint) != 0) {
      WindowClass found{hint.res_name != nullptr ? hint.res_name : "",
                        hint.res_class != nullptr ? hint.res_class : ""};
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      return found;
    }
    const std::optional<Window> parent = parent_window(dpy, window);
    if (!parent) return std::nullopt;
    window = *parent;
  }
  return std::nullopt;
}

// Who made `window`: the resource base of its display client and, where the
// server knows it (a local client), that client's process id.
struct WindowClient {
  std::optional<XID> base;
  std::optional<long> pid;
};

WindowClient client_of_window(Display* dpy, Window window) {
  WindowClient client;
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(dpy, &event_base, &error_base)) return client;
  // One spec asks for both the client's resource base and its process id; the server answers with
  // one value per kind it knows.
  XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK | XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(dpy, 1, &spec, &count, &values) != Success) return client;
  for (long i = 0; i < count; ++i) {
    switch (XResGetClientIdType(&values[i])) {
      case XRES_CLIENT_ID_XID:
        client.base = values[i].spec.client;
        break;
      case XRES_CLIENT_ID_PID:
        // A pid of 0 or below means the server does not know the process, so `pid` stays empty.
        if (const pid_t pid = XResGetClientPid(&values[i]); pid > 0) client.pid = pid;
        break;
      default:
        break;
    }
  }
  // The value array comes from XResQueryClientIds and is freed here.
  XResClientIdsDestroy(count, values);
  return client;
}

// Whether two windows come from one program: one display client, one
// process, or one declared _NET_WM_PID.
bool same_program(Display* dpy, Window a, Window b) {
  const WindowClient ca = client_of_window(dpy, a);
  const WindowClient cb = client_of_window(dpy, b);
  // An equal resource base means the same display connection, which settles it without looking at
  // process ids.
  if (ca.base && cb.base && *ca.base == *cb.base) return true;
  // Only when the server gave no pid does the window's own _NET_WM_PID count; both sides need a
  // pid for a match.
  const std::optional<long> pid_a = ca.pid ? ca.pid : pid_of_window(dpy, a);
  const std::optional<long> pid_b = cb.pid ? cb.pid : pid_of_window(dpy, b);
  return pid_a && pid_b && *pid_a == *pid_b;
}

}  // namespace

std::optional<std::string> executable_of_process(long pid) {
  if (pid <= 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string path(PATH_MAX, '\0');
  // readlink writes no terminating NUL. A length that fills the whole buffer may be truncated, so
  // it gives none.
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  // A program replaced on disk while running (an update) still is that program.
  constexpr std::string_view kDeleted = " (deleted)";
  // The size check keeps a path that is nothing but " (deleted)" unchanged. For example,
  // "/usr/bin/prog (deleted)" becomes "/usr/bin/prog".
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

Display* X11Foreground::connection() {
  if (!display_) {
    auto opened = open_display();
    // display_ stays null on failure, so the next query opens the display again.
    if (!opened) return nullptr;
    display_ = std::move(opened).value();
  }
  return display_.get();
}

std::optional<std::string> X11Foreground::foreground_executable_path() {
  std::lock_guard lock(mutex_);
  Display* dpy = connection();
  if (dpy == nullptr) return std::nullopt;
  const Window window = active_window(dpy);
  // None from active_window skips the walk, so `pid` stays empty.
  std::optional<long> pid = window == None ? std::nullopt : pid_of_window(dpy, window);
  // A window that vanished meanwhile leaves an X error: no answer then.
  if (sync_and_take_error(dpy) || !pid) return std::nullopt;
  return executable_of_process(*pid);
}

std::optional<WindowClass> X11Foreground::foreground_window_class() {
  std::lock_guard lock(mutex_);
  Display* dpy = connection();
  if (dpy == nullptr) return std::nullopt;
  const Window window = active_window(dpy);
  // A class found before an X error is still dropped by the check below.
  std::optional<WindowClass> found = window == None ? std::nullopt : class_of_window(dpy, window);
  if (sync_and_take_error(dpy)) return std::nullopt;
  return found;
}

}  // namespace sayloom::platform::x11

namespace sayloom::platform::x11 {

bool X11Foreground::foreground_owns_primary() {
  std::lock_guard lock(mutex_);
  Display* dpy = connection();
  if (dpy == nullptr) return false;
  const Window window = active_window(dpy);
  const Window owner = XGetSelectionOwner(dpy, XA_PRIMARY);
  // same_program runs only when both windows exist. Its X-Resource and property requests may fail
  // and leave an error, which the sync below turns into false.
  const bool owns = window != None && owner != None && same_program(dpy, owner, window);
  if (sync_and_take_error(dpy)) return false;
  return owns;
}

}  // namespace sayloom::platform::x11
