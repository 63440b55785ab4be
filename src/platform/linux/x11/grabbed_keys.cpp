/*
 * Keeps one atomic grab counter per keycode: count raises or lowers the counters of a list of
 * keycodes, and any_down checks a XQueryKeymap bit vector against them, all without locks.
 */
#include "platform/linux/x11/grabbed_keys.hpp"

#include "platform/linux/x11/x_key_map.hpp"

namespace sayloom::platform::x11 {

void GrabbedKeys::count(const std::vector<unsigned char>& keycodes, bool on) {
  for (unsigned char code : keycodes) {
    // When another thread changes the counter between the load and the exchange,
    // compare_exchange_weak reloads `grabs` and the loop tries again with the new value.
    std::uint32_t grabs = grabs_[code].load();
    // Never below zero, whatever a caller uncounts.
    while (!grabs_[code].compare_exchange_weak(grabs, on ? grabs + 1 : (grabs > 0 ? grabs - 1 : 0))) {
    }
  }
}

bool GrabbedKeys::any_down(const char (&keys)[32]) const {
  for (int code = 0; code < 256; ++code) {
    if (key_down_in(keys, static_cast<unsigned>(code)) && grabs_[code].load() > 0) return true;
  }
  return false;
}

GrabbedKeys& grabbed_keys() {
  static GrabbedKeys keys;
  return keys;
}

}  // namespace sayloom::platform::x11
