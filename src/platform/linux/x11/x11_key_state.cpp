/*
 * Answers whether keys are down by reading the server's key bitmap with XQueryKeymap over a
 * connection opened on first use. Virtual-key codes become keycodes through the shared key map,
 * cached per code. connection() drains mapping events and clears that cache, so lookups follow
 * keyboard changes.
 */
#include "platform/linux/x11/x11_key_state.hpp"

#include "platform/linux/x11/grabbed_keys.hpp"
#include "platform/linux/x11/x_key_map.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace sayloom::platform::x11 {

Display* X11KeyState::connection() {
  if (!display_) {
    Result<DisplayPtr> opened = open_display();
    if (!opened) return nullptr;
    display_ = std::move(*opened);
    constexpr unsigned int kMapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display_.get(), XkbUseCoreKbd, kMapEvents, kMapEvents);
  }
  // The connection selects nothing else: any event tells of a new mapping.
  while (XPending(display_.get()) > 0) {
    XEvent event;
    XNextEvent(display_.get(), &event);
    // Core MappingNotify also refreshes Xlib's own keysym table, so the next polled_keycodes
    // lookup sees the new keys; XKB events only clear the cache.
    if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    keycodes_.clear();
  }
  return display_.get();
}

bool X11KeyState::is_down(std::uint16_t vk) {
  std::lock_guard lock(mutex_);
  Display* dpy = connection();
  if (dpy == nullptr) return false;
  auto it = keycodes_.find(vk);
  // An empty lookup is cached as well, so a key missing from the keyboard costs one mapping round
  // trip until the next change.
  if (it == keycodes_.end()) it = keycodes_.emplace(vk, polled_keycodes(dpy, vk)).first;
  if (it->second.empty()) return false;

  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  for (unsigned char code : it->second) {
    if (key_down_in(keys, code)) return true;
  }
  return false;
}

bool X11KeyState::hotkey_key_down() {
  std::lock_guard lock(mutex_);
  Display* dpy = connection();
  if (dpy == nullptr) return false;
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  return grabbed_keys().any_down(keys);
}

}  // namespace sayloom::platform::x11
