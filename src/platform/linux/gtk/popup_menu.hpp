// The tray menu as a GTK menu of the program's own, popped up at a point of
// the screen: for status-notifier hosts that ask the item to show its menu
// (ContextMenu) instead of drawing the exported one.
//
// Threads: main thread only; entries are reported from GTK's main loop.
#pragma once

#include "platform/tray.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkMenuItem GtkMenuItem;

namespace sayloom::platform::gtk {

class PopupMenu {
 public:
  PopupMenu(const std::vector<TrayMenuItem>& items, std::function<void(const std::string&)> on_chosen);
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // Opens the menu with its top left corner near (x, y) in screen
  // coordinates (the pointer's position when both are 0).
  void popup(int x, int y);

 private:
  struct Slot {
    PopupMenu* menu;
    std::string id;
  };
  static void on_activate(GtkMenuItem* item, void* data);

  std::function<void(const std::string&)> on_chosen_;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace sayloom::platform::gtk
