// The tray menu exported on the session bus (com.canonical.dbusmenu, over
// libdbusmenu-glib) for status-notifier hosts, which draw it themselves and
// report the chosen entry back.
//
// Threads: main thread only. The server takes the session bus connection
// that g_bus_get shares in this process; entries are reported from the main
// loop.
#pragma once

#include "platform/tray.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace sayloom::platform::gtk {

class DbusMenu {
 public:
  // Exports `items` at `object_path`; `on_chosen` gets the id of an entry
  // a host reports as clicked.
  DbusMenu(const std::string& object_path, const std::vector<TrayMenuItem>& items,
           std::function<void(const std::string&)> on_chosen);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

 private:
  struct Slot {
    DbusMenu* menu;
    std::string id;
  };
  static void on_activated(DbusmenuMenuitem* item, unsigned timestamp, void* data);

  std::function<void(const std::string&)> on_chosen_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace sayloom::platform::gtk
