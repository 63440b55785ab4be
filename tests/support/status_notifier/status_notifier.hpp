// A stand-in status-notifier desktop for the end-to-end tests: a watcher
// that items register with (org.kde.StatusNotifierWatcher on the session
// bus of $DBUS_SESSION_BUS_ADDRESS), and the calls a host makes on an item
// and on its exported menu (com.canonical.dbusmenu).
//
// No GLib types here: test files include this header in any order.
//
// Threads: the watcher answers the bus on a thread of its own; its methods
// may be called from any thread (a mutex guards the list of items). The
// host calls run on the caller's thread over a connection of their own and
// block until the reply (bounded by a generous time-out).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sayloom::testing::sni {

// An item as a host addresses it.
struct ItemAddress {
  std::string bus_name;
  std::string object_path;
  bool operator==(const ItemAddress&) const = default;
};

// Owns org.kde.StatusNotifierWatcher while it lives and reports whether a
// host is registered (IsStatusNotifierHostRegistered). Construction waits
// until the name is owned.
class TestWatcher {
 public:
  explicit TestWatcher(bool host_registered = true);
  ~TestWatcher();
  TestWatcher(const TestWatcher&) = delete;
  TestWatcher& operator=(const TestWatcher&) = delete;

  // False when the bus or the name could not be had.
  bool ready() const;
  // Every RegisterStatusNotifierItem call so far, resolved as a host would
  // (a bus name means the path /StatusNotifierItem; a path means the
  // caller's unique name).
  std::vector<ItemAddress> items() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// ---- what a host does with an item ----

// Calls a method of org.kde.StatusNotifierItem with two int arguments
// (Activate, SecondaryActivate, ContextMenu: x, y); the error text when the
// call fails.
std::optional<std::string> call_item(const ItemAddress& item, const std::string& method, int x, int y);

// A string, boolean or object-path property of the item; nullopt when it
// cannot be read or has another type.
std::optional<std::string> string_property(const ItemAddress& item, const std::string& name);
std::optional<bool> bool_property(const ItemAddress& item, const std::string& name);

// The ToolTip property: (icon name, icon pixmaps, title, description).
struct ToolTip {
  std::string icon_name;
  std::string title;
  std::string description;
};
std::optional<ToolTip> tooltip(const ItemAddress& item);

// The IconPixmap property: ARGB32 pixels in network byte order.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};
std::vector<Pixmap> icon_pixmaps(const ItemAddress& item);

// ---- what a host does with the item's menu ----

struct MenuEntry {
  int id = 0;
  std::string type;  // "standard" or "separator"
  std::string label;
  bool enabled = true;
  bool visible = true;
};

// The top level of the menu at `menu_path` of the item's connection
// (GetLayout); nullopt when the call fails.
std::optional<std::vector<MenuEntry>> menu_entries(const ItemAddress& item, const std::string& menu_path);
// Sends the "clicked" event for an entry, as a host does when it is chosen;
// the error text when the call fails.
std::optional<std::string> click_menu_entry(const ItemAddress& item, const std::string& menu_path, int id);

}  // namespace sayloom::testing::sni
