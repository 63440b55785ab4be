/*
 * Builds a GTK menu from the tray entries once and pops it up at a screen point on request. Each
 * entry that is not a separator gets a Slot that its activate signal hands back to on_activate,
 * which reports the entry's id through on_chosen_.
 */
#include "platform/linux/gtk/popup_menu.hpp"

#include <gtk/gtk.h>

namespace sayloom::platform::gtk {

PopupMenu::PopupMenu(const std::vector<TrayMenuItem>& items, std::function<void(const std::string&)> on_chosen)
    : on_chosen_(std::move(on_chosen)) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.separator()) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      // The Slot is held by unique_ptr in slots_, so its address stays fixed while the vector
      // grows. The signal keeps that raw pointer for as long as the menu lives.
      auto& slot = slots_.emplace_back(std::make_unique<Slot>(Slot{this, item.id}));
      g_signal_connect(widget, "activate", G_CALLBACK(on_activate), slot.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // The sink turns the new menu's floating reference into one owned by menu_. The destructor drops
  // that reference after destroying the widget.
  menu_ = GTK_WIDGET(g_object_ref_sink(menu));
}

PopupMenu::~PopupMenu() {
  if (menu_ == nullptr) return;
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void PopupMenu::popup(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  // (0, 0) means the host gave no point, so the pointer's current position is used instead.
  if (x == 0 && y == 0) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  }
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

void PopupMenu::on_activate(GtkMenuItem*, void* data) {
  auto* slot = static_cast<Slot*>(data);
  if (slot->menu->on_chosen_) slot->menu->on_chosen_(slot->id);
}

}  // namespace sayloom::platform::gtk
