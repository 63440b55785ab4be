#include "platform/linux/x11/x_error_trap.hpp"

#include <fmt/format.h>

#include <mutex>
#include <unordered_map>
#include <utility>

// The extension-writer header (XESetWireToError); it defines min/max macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace sayloom::platform::x11 {
namespace {

struct Registry {
  std::mutex mutex;
  // Display -> first error not yet taken.
  std::unordered_map<Display*, std::optional<XErrorInfo>> errors;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: Xlib may call in during exit
  return *r;
}

// Runs inside Xlib with the display locked: records and suppresses.
Bool record_error(Display* display, XErrorEvent* event, xError* /*wire*/) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.errors.find(display);
  if (it == r.errors.end()) return True;  // not ours (cannot happen): let Xlib report it
  if (!it->second) {
    it->second =
        XErrorInfo{event->error_code, event->request_code, event->minor_code, event->resourceid};
  }
  return False;
}

}  // namespace

void trap_errors(Display* display) {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.errors[display] = std::nullopt;
  }
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, record_error);
}

void untrap_errors(Display* display) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.errors.erase(display);
}

std::optional<XErrorInfo> take_error(Display* display) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.errors.find(display);
  if (it == r.errors.end()) return std::nullopt;
  return std::exchange(it->second, std::nullopt);
}

std::optional<XErrorInfo> sync_and_take_error(Display* display) {
  XSync(display, False);
  return take_error(display);
}

std::string describe(Display* display, const XErrorInfo& error) {
  char text[256] = {};
  XGetErrorText(display, error.error_code, text, sizeof text);
  return fmt::format("{} in request {}.{}", text, error.request_code, error.minor_code);
}

}  // namespace sayloom::platform::x11
