// The tray icon over libayatana-appindicator (StatusNotifierItem).
//
// What this backend can and cannot do:
// - the icon (written as a PNG into the private runtime directory and given
//   by its absolute path, since the indicator takes icon files), the title
//   (shown as tooltip by most hosts) and the context menu with its handler
//   work;
// - an indicator never reports clicks on the icon itself: the icon handler
//   of the TraySpec is kept but never called, and most hosts open the menu
//   on any click (so "menu on left click" cannot be switched off);
// - without a status-notifier host (bare X servers, some desktops) nothing
//   is shown; this is logged once and the program runs on.
//
// Threads: main thread only (built by the shell, menu callbacks from GTK).
#pragma once

#include "core/error.hpp"
#include "platform/tray.hpp"

#include <filesystem>
#include <memory>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkMenuItem GtkMenuItem;

namespace sayloom::platform::gtk {

class GtkShellApp;

class AppIndicatorTray {
 public:
  static Result<std::unique_ptr<AppIndicatorTray>> build(GtkShellApp& app, TraySpec spec,
                                                          const std::filesystem::path& private_dir);
  ~AppIndicatorTray();
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

 private:
  AppIndicatorTray(GtkShellApp& app, TraySpec spec) : app_(app), spec_(std::move(spec)) {}
  void on_menu_item(const std::string& id);
  static void on_item_activate(GtkMenuItem* item, void* data);

  GtkShellApp& app_;
  TraySpec spec_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<std::pair<AppIndicatorTray*, std::string>>> item_slots_;
};

}  // namespace sayloom::platform::gtk
