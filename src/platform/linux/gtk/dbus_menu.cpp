/*
 * Builds a libdbusmenu tree from the tray items and exports it at the given object path. Each
 * clickable entry carries a heap Slot, holding the menu and the item's id, as its activation
 * signal's user data, so on_activated can hand that id to on_chosen_. The destructor drops the
 * server, then disconnects on_activated from every child before releasing the root, so no report
 * reaches a slot that is freed with the menu.
 */
#include "platform/linux/gtk/dbus_menu.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

namespace sayloom::platform::gtk {

DbusMenu::DbusMenu(const std::string& object_path, const std::vector<TrayMenuItem>& items,
                   std::function<void(const std::string&)> on_chosen)
    : on_chosen_(std::move(on_chosen)) {
  root_ = dbusmenu_menuitem_new();
  // Hosts open the root as the menu itself.
  dbusmenu_menuitem_property_set(root_, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  for (const auto& item : items) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    // Separators get no label, slot or signal, so a host can never report them as chosen.
    if (item.separator()) {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled ? TRUE : FALSE);
      // The unique_ptr keeps each Slot at a fixed address while slots_ grows; the signal holds
      // only the raw pointer.
      auto& slot = slots_.emplace_back(std::make_unique<Slot>(Slot{this, item.id}));
      g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated), slot.get());
    }
    dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    dbusmenu_menuitem_child_append(root_, entry);
    g_object_unref(entry);  // the root holds it
  }
  server_ = dbusmenu_server_new(object_path.c_str());
  dbusmenu_server_set_root(server_, root_);
}

DbusMenu::~DbusMenu() {
  if (server_ != nullptr) g_object_unref(server_);
  if (root_ != nullptr) {
    // No report may reach a slot after this.
    for (GList* child = dbusmenu_menuitem_get_children(root_); child != nullptr; child = child->next) {
      g_signal_handlers_disconnect_matched(child->data, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                           reinterpret_cast<gpointer>(on_activated), nullptr);
    }
    g_object_unref(root_);
  }
}

void DbusMenu::on_activated(DbusmenuMenuitem*, unsigned, void* data) {
  auto* slot = static_cast<Slot*>(data);
  // With an empty on_chosen_ a click is dropped.
  if (slot->menu->on_chosen_) slot->menu->on_chosen_(slot->id);
}

}  // namespace sayloom::platform::gtk
