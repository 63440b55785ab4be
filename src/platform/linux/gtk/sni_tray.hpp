// The tray icon as a status-notifier item of our own on the session bus
// (org.kde.StatusNotifierItem over GDBus), with its menu exported for the
// host (com.canonical.dbusmenu, dbus_menu.hpp).
//
// What a host gets:
// - the icon as pixmaps (sni_pixmaps.hpp), the tooltip (ToolTip, and Title
//   for hosts that show that), Id, Category "ApplicationStatus", Status
//   "Active";
// - a left click (Activate), a middle click (SecondaryActivate) and a right
//   click (ContextMenu) reach the TraySpec's icon handler as the press and
//   release of that button (sni_clicks.hpp); ItemIsMenu (the protocol's
//   "menu on left click") is false;
// - the menu: hosts draw the exported one (Menu property) and report the
//   chosen entry; a host that asks the item to show it (ContextMenu) gets a
//   GTK menu of the program's own (popup_menu.hpp). Entries reach the menu
//   handler.
//
// The item owns the name org.kde.StatusNotifierItem-<pid>-1 and registers it
// with org.kde.StatusNotifierWatcher whenever a watcher is on the bus (again
// when one appears later, for instance a panel that starts after us).
// Without a session bus, a watcher or a host the icon is not shown; that is
// logged once at start ("tray icon not shown: ...") and the program runs on.
//
// Threads: main thread only (built by the shell; bus calls and menu
// entries arrive on the main loop).
#pragma once

#include "core/error.hpp"
#include "platform/tray.hpp"

#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;

namespace sayloom::platform::gtk {

class GtkShellApp;
class DbusMenu;
class PopupMenu;
struct SniPixmap;

class StatusNotifierTray {
 public:
  static Result<std::unique_ptr<StatusNotifierTray>> build(GtkShellApp& app, TraySpec spec);
  ~StatusNotifierTray();
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  // ---- called from the GDBus callbacks (main loop) ----
  void on_method(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* property(const std::string& name) const;
  void on_name_owned(bool owned);
  void on_watcher(bool present);

 private:
  StatusNotifierTray(GtkShellApp& app, TraySpec spec);
  Result<void> export_on(GDBusConnection* bus);
  void register_with_watcher();
  void on_menu_entry(const std::string& id);
  void chosen_after_replies(std::string id);

  GtkShellApp& app_;
  TraySpec spec_;
  std::string item_id_;
  std::string bus_name_;
  GVariant* pixmaps_ = nullptr;  // a(iiay), floating reference sunk
  std::unique_ptr<DbusMenu> menu_;
  std::unique_ptr<PopupMenu> popup_;
  GDBusConnection* bus_ = nullptr;
  unsigned object_id_ = 0;
  unsigned owner_id_ = 0;
  unsigned watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  std::vector<unsigned> pending_;  // idle sources of chosen_after_replies
};

}  // namespace sayloom::platform::gtk
