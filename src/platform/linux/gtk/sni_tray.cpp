/*
 * Exports the tray as a status-notifier item on the session bus. build converts the icon and
 * prepares the popup menu, then export_on registers the item object and a menu object, claims a
 * per-process bus name and watches for the watcher. Registration with the watcher happens only
 * once the name is owned and the watcher is present, whichever callback arrives second. Host calls
 * reach on_method through the vtable. Entries chosen over the bus are deferred to an idle, so the
 * host's reply is flushed before the handler runs. Without a session bus the tray is still
 * returned, but it is not exported.
 */
#include "platform/linux/gtk/sni_tray.hpp"

#include "log/log.hpp"
#include "platform/linux/gtk/dbus_menu.hpp"
#include "platform/linux/gtk/gtk_app.hpp"
#include "platform/linux/gtk/popup_menu.hpp"
#include "platform/linux/gtk/sni_clicks.hpp"
#include "platform/linux/gtk/sni_pixmaps.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace sayloom::platform::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Each synchronous query in missing_host_reason waits at most this long for the bus.
constexpr int kQueryTimeoutMs = 2000;

// Introspection data for the item; export_on parses it and registers its single interface at
// kItemPath.
constexpr const char* kItemXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Takes ownership of error. It returns the error's message and frees it, or returns the fallback
// when error is null.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

GVariant* pixmap_array(const std::vector<SniPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
  }
  // Sinking gives the caller a full reference. That reference is kept in pixmaps_ and shared by
  // every IconPixmap read.
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// Why a host will not show the icon; nullopt when one is there (or when
// the bus does not say).
std::optional<std::string> missing_host_reason(GDBusConnection* bus) {
  // First asks the bus daemon whether anyone owns the watcher name. A failed call, including a
  // timeout, is reported as a bus that did not answer.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kQueryTimeoutMs, nullptr,
      nullptr);
  if (reply == nullptr) return "the session bus did not answer";
  gboolean has_owner = FALSE;
  g_variant_get(reply, "(b)", &has_owner);
  g_variant_unref(reply);
  if (!has_owner) return "no status-notifier host on this desktop";
  reply = g_dbus_connection_call_sync(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kQueryTimeoutMs, nullptr, nullptr);
  // A watcher that does not answer the property query is taken to have a host.
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  // Only a boolean false counts as no host; a value of any other type leaves the answer open.
  bool no_host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(value);
  g_variant_unref(value);
  if (no_host) return "no status-notifier host on this desktop";
  return std::nullopt;
}

// These are static trampolines for the vtable; their user data is the tray registered in
// export_on.
void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<StatusNotifierTray*>(data)->on_method(method, parameters, invocation);
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer data) {
  return static_cast<StatusNotifierTray*>(data)->property(name);
}

}  // namespace

StatusNotifierTray::StatusNotifierTray(GtkShellApp& app, TraySpec spec) : app_(app), spec_(std::move(spec)) {}

Result<std::unique_ptr<StatusNotifierTray>> StatusNotifierTray::build(GtkShellApp& app, TraySpec spec) {
  // The constructor is private to build. The tray is heap-allocated first because the popup lambda
  // and the D-Bus callbacks keep its address.
  std::unique_ptr<StatusNotifierTray> tray(new StatusNotifierTray(app, std::move(spec)));
  // An icon without valid pixels fails the whole build before anything is exported.
  auto pixmaps = sni_pixmaps(tray->spec_.icon);
  if (!pixmaps.ok()) return std::move(pixmaps).error();
  tray->pixmaps_ = pixmap_array(*pixmaps);
  // Joins the app identifier and the tray id with a dash: "a.b" and "main" give "a.b-main".
  tray->item_id_ = fmt::format("{}-{}", app.context().identifier, tray->spec_.id);
  // The process id in the bus name keeps two running processes from asking for the same name.
  tray->bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  tray->popup_ = std::make_unique<PopupMenu>(tray->spec_.menu, [t = tray.get()](const std::string& id) {
    t->on_menu_entry(id);
  });

  // A session bus is never started here (GIO would try dbus-launch).
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Without the address, build still succeeds, but nothing is exported and no icon appears.
  if (address == nullptr || *address == '\0') {
    log::info(log::kTray, "tray icon not shown: no session bus");
    return tray;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    log::info(log::kTray, "tray icon not shown: {}", take_error(error, "no session bus"));
    return tray;
  }
  // Only a failure to parse or register the item object fails the build; a missing host is only
  // logged.
  auto exported = tray->export_on(bus);
  if (!exported.ok()) return std::move(exported).error();
  if (auto reason = missing_host_reason(bus)) log::info(log::kTray, "tray icon not shown: {}", *reason);
  return tray;
}

Result<void> StatusNotifierTray::export_on(GDBusConnection* bus) {
  // bus_ keeps this reference even if the export fails below, and the destructor releases it.
  bus_ = bus;  // the reference of g_bus_get_sync
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (node == nullptr) return Error(take_error(error, "bad interface description")).context("export the tray icon");
  // The table is static so that it outlives the registration. There is no setter because every
  // property is read-only.
  static const GDBusInterfaceVTable vtable = {on_item_call, on_item_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (object_id_ == 0) return Error(take_error(error, "could not register")).context("export the tray icon");

  // Entries chosen over the bus go through chosen_after_replies rather than straight to
  // on_menu_entry.
  menu_ = std::make_unique<DbusMenu>(kMenuPath, spec_.menu,
                                     [this](const std::string& id) { chosen_after_replies(id); });
  // With DO_NOT_QUEUE, a name that is already taken triggers the lost callback, so no registration
  // follows.
  owner_id_ = g_bus_own_name_on_connection(
      bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<StatusNotifierTray*>(self)->on_name_owned(true); },
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<StatusNotifierTray*>(self)->on_name_owned(false); },
      this, nullptr);
  // The appeared callback fires whenever the watcher name gains an owner. A watcher that starts
  // later, or restarts, therefore gets the item registered again.
  watch_id_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<StatusNotifierTray*>(self)->on_watcher(true);
      },
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<StatusNotifierTray*>(self)->on_watcher(false); },
      this, nullptr);
  return ok();
}

StatusNotifierTray::~StatusNotifierTray() {
  for (unsigned source : pending_) g_source_remove(source);
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_, object_id_);
  menu_.reset();
  if (bus_ != nullptr) {
    // Replies still queued (the host's call that chose "quit") go out.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (pixmaps_ != nullptr) g_variant_unref(pixmaps_);
}

void StatusNotifierTray::on_name_owned(bool owned) {
  name_owned_ = owned;
  // Either callback may come first. Registration happens whenever both flags are true, so it is
  // repeated after each re-owning of the name or return of the watcher.
  if (name_owned_ && watcher_present_) register_with_watcher();
}

void StatusNotifierTray::on_watcher(bool present) {
  watcher_present_ = present;
  if (name_owned_ && watcher_present_) register_with_watcher();
}

void StatusNotifierTray::register_with_watcher() {
  // The tray lives until the process ends; the reply only logs a refusal.
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        // No user data is passed, so this callback touches nothing of the tray.
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
          g_variant_unref(reply);
          return;
        }
        log::info(log::kTray, "tray icon not shown: the status-notifier watcher refused it ({})",
                  take_error(error, "no reason given"));
      },
      nullptr);
}

// Called by GDBus for each property read. Unknown names fall through to an empty string.
GVariant* StatusNotifierTray::property(const std::string& name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(item_id_.c_str());
  if (name == "Title") return g_variant_new_string(spec_.tooltip.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // Each reader gets its own reference to the shared pixmap array.
  if (name == "IconPixmap") return g_variant_ref(pixmaps_);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }
  if (name == "ToolTip") {
    // The fields are icon name, icon pixmaps, title and description. Only the title is filled,
    // with the tooltip text.
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         spec_.tooltip.c_str(), "");
  }
  // True asks hosts to show the menu on a primary click instead of calling Activate.
  if (name == "ItemIsMenu") return g_variant_new_boolean(spec_.menu_on_left_click ? TRUE : FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // IconThemePath, IconName, OverlayIconName, AttentionIconName,
  // AttentionMovieName: none.
  return g_variant_new_string("");
}

void StatusNotifierTray::on_method(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  // The host gets its answer first: the handlers may open windows.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Unknown methods give no events, so Scroll and the activation token are acknowledged and
  // otherwise ignored.
  SniCall call = sni_call(method);
  if (spec_.on_icon_event) {
    // The press comes before the release, and each is passed with the app handle.
    for (const auto& event : call.events) spec_.on_icon_event(app_, event);
  }
  // Only ContextMenu pops up the item's own menu, and only when the host sent (ii) coordinates. A
  // point of (0, 0) makes PopupMenu use the pointer position.
  if (call.show_menu && popup_ && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    popup_->popup(x, y);
  }
}

// The host's call that chose the entry is answered before the handler runs:
// "quit" ends the process, and a reply still queued then would never leave.
// The idle runs after the menu server has queued its reply; the flush
// writes it out.
void StatusNotifierTray::chosen_after_replies(std::string id) {
  struct Chosen {
    StatusNotifierTray* tray;
    std::string id;
    unsigned source = 0;
  };
  // The destroy notify frees this box, whether the idle ran or the destructor removed it.
  auto* chosen = new Chosen{this, std::move(id)};
  chosen->source = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        auto* c = static_cast<Chosen*>(data);
        // The id leaves pending_ before the handler runs, so a tray that the handler destroys does
        // not remove this source a second time.
        std::erase(c->tray->pending_, c->source);
        g_dbus_connection_flush_sync(c->tray->bus_, nullptr, nullptr);
        c->tray->on_menu_entry(c->id);
        return G_SOURCE_REMOVE;
      },
      chosen, +[](gpointer data) { delete static_cast<Chosen*>(data); });
  // The id is recorded so that the destructor can cancel the idle if the tray goes first.
  pending_.push_back(chosen->source);
}

void StatusNotifierTray::on_menu_entry(const std::string& id) {
  // Both menu paths end here: the popup menu calls this directly, and the bus menu reaches it
  // through the idle.
  if (spec_.on_menu_event) spec_.on_menu_event(app_, TrayMenuEvent{id});
}

}  // namespace sayloom::platform::gtk
