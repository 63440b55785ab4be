/*
 * Builds an AppIndicator tray item from a TraySpec: writes the RGBA icon as a PNG under the
 * private directory, builds a GTK menu whose items call back into the tray, then creates the
 * indicator pointing at that file and sets it active. A menu activation goes from GTK through
 * on_item_activate to on_menu_item and on to the spec's handler. After creation it asks the
 * session bus whether a status-notifier host exists and only logs when none does. The destructor
 * drops the indicator and menu references that build took.
 */
#include "platform/linux/gtk/appindicator_tray.hpp"

#include "log/log.hpp"
#include "platform/linux/gtk/gtk_app.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>

namespace sayloom::platform::gtk {
namespace {

// Base name of the PNG written into "<private_dir>/tray/".
constexpr const char* kIconName = "sayloom-tray";

// The pixels must be tightly packed 8-bit RGBA rows: a 16x16 icon needs exactly 16*16*4 = 1024
// bytes, or nothing is written.
Result<void> write_icon(const RgbaImage& icon, const std::filesystem::path& file) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return Error("tray icon has no pixels");
  }
  // The pixbuf wraps icon.pixels without copying or owning them (no destroy callback), so it is
  // released right after the save while the icon is still alive.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "could not save";
    if (error != nullptr) g_error_free(error);
    return Error(text).context("write tray icon");
  }
  return ok();
}

// Whether a status-notifier host is there to show the icon; the reason
// when not. Does not start a session bus of its own.
std::optional<std::string> missing_host_reason() {
  // Checked before g_bus_get_sync so that a missing address gives a reason instead of any attempt
  // to reach a bus.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return "no session bus";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error != nullptr ? error->message : "no session bus";
    if (error != nullptr) g_error_free(error);
    return text;
  }
  // Asks the bus daemon, with a 2000 ms timeout, whether anyone owns the watcher name; a timeout
  // or error gives a null reply, and no error text is kept.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  // The connection reference from g_bus_get_sync is released as soon as the one call is done.
  g_object_unref(bus);
  if (reply == nullptr) return "the session bus did not answer";
  gboolean has_owner = FALSE;
  g_variant_get(reply, "(b)", &has_owner);
  g_variant_unref(reply);
  if (!has_owner) return "no status-notifier host on this desktop";
  return std::nullopt;
}

}  // namespace

// `data` is one of item_slots_'s pairs, so it stays valid as long as the tray does.
void AppIndicatorTray::on_item_activate(GtkMenuItem*, void* data) {
  auto* slot = static_cast<std::pair<AppIndicatorTray*, std::string>*>(data);
  slot->first->on_menu_item(slot->second);
}

Result<std::unique_ptr<AppIndicatorTray>> AppIndicatorTray::build(GtkShellApp& app, TraySpec spec,
                                                                   const std::filesystem::path& private_dir) {
  // Owned from the start, so each early error return below destroys the half-built tray, and its
  // destructor skips the indicator that is still null.
  std::unique_ptr<AppIndicatorTray> tray(new AppIndicatorTray(app, std::move(spec)));
  auto icon_dir = private_dir / "tray";
  std::error_code ec;
  std::filesystem::create_directories(icon_dir, ec);
  if (ec) return Error::format("create {}: {}", icon_dir.string(), ec.message());
  auto icon_file = icon_dir / (std::string(kIconName) + ".png");
  if (auto r = write_icon(tray->spec_.icon, icon_file); !r.ok()) return r.error();

  GtkWidget* menu = gtk_menu_new();
  // Separators get no slot and no handler; every other item gets its own heap pair, held by
  // unique_ptr so its address stays fixed while item_slots_ grows.
  for (const auto& item : tray->spec_.menu) {
    GtkWidget* widget = nullptr;
    if (item.separator()) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      // A disabled item is still connected, but GTK does not emit activate for an insensitive
      // item.
      gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      auto& slot = tray->item_slots_.emplace_back(
          std::make_unique<std::pair<AppIndicatorTray*, std::string>>(tray.get(), item.id));
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), slot.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // Sinks the menu's floating reference, so menu_ holds a strong one that the destructor releases.
  tray->menu_ = GTK_WIDGET(g_object_ref_sink(menu));

  // Example: identifier "app" and spec id "main" give the indicator id "app-main".
  std::string indicator_id = fmt::format("{}-{}", app.context().identifier, tray->spec_.id);
  // The icon is given as an absolute file path (hosts read the file).
  tray->indicator_ = app_indicator_new(indicator_id.c_str(), icon_file.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (tray->indicator_ == nullptr) return Error("could not create the tray icon");
  app_indicator_set_title(tray->indicator_, tray->spec_.tooltip.c_str());
  app_indicator_set_icon_full(tray->indicator_, icon_file.c_str(), tray->spec_.tooltip.c_str());
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);

  // Only logged: the tray is returned and kept either way, so a host that appears later can still
  // show it.
  if (auto reason = missing_host_reason()) {
    log::info(log::kTray, "tray icon not shown: {}", *reason);
  }
  return tray;
}

AppIndicatorTray::~AppIndicatorTray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) g_object_unref(menu_);
}

// An empty handler makes menu clicks do nothing.
void AppIndicatorTray::on_menu_item(const std::string& id) {
  if (spec_.on_menu_event) spec_.on_menu_event(app_, TrayMenuEvent{id});
}

}  // namespace sayloom::platform::gtk
