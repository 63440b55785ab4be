// What a status-notifier host's call on the tray item means to the program.
// A host reports a whole click as one call: Activate (the primary, left
// button), SecondaryActivate (the middle button) or ContextMenu (the right
// button; the item shows its menu). Each becomes the press and the release
// of that button, as the icon handler of the TraySpec expects them; Scroll
// and the activation token are no click.
//
// Threads: any; pure function, no locks.
#pragma once

#include "platform/tray.hpp"

#include <string_view>
#include <vector>

namespace sayloom::platform::gtk {

struct SniCall {
  std::vector<TrayIconEvent> events;  // for the icon handler, in order
  bool show_menu = false;             // the item pops its menu up itself
};

SniCall sni_call(std::string_view method);

}  // namespace sayloom::platform::gtk
