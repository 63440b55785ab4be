#include "support/status_notifier/status_notifier.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace sayloom::testing::sni {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr int kCallTimeoutMs = 30000;

constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)XML";

// The session bus connection shared by the host calls of this process.
GDBusConnection* host_bus() {
  // The function-local static is initialised once and thread-safely, so every host call shares one
  // connection. If there is no session bus it stays nullptr for the life of the process and is
  // never retried, and each caller then reports failure.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Takes ownership of the error and frees it, so callers must not touch it afterwards; a null error
// yields the generic text.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// A property of the item as a variant (caller unrefs); nullptr on failure.
GVariant* item_property(const ItemAddress& item, const std::string& name) {
  if (host_bus() == nullptr) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      host_bus(), item.bus_name.c_str(), item.object_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kItemInterface, name.c_str()), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace

// Shared by the TestWatcher and the watcher thread; the mutex guards settled, owned and items.
// host_registered is written before the thread starts and only read afterwards. connection is used
// only by the watcher thread.
struct TestWatcher::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool settled = false;  // the name was acquired or lost
  bool owned = false;
  bool host_registered = true;
  std::vector<ItemAddress> items;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  std::thread thread;

  // Called from the name-acquired and name-lost callbacks and on a failed connection. A later loss
  // after acquisition turns owned back to false, so ready() can change over time.
  void settle(bool now_owned) {
    std::lock_guard lock(mutex);
    settled = true;
    owned = now_owned;
    changed.notify_all();
  }
};

namespace {

using State = TestWatcher::State;

// Every method gets an empty reply, but only RegisterStatusNotifierItem is recorded;
// RegisterStatusNotifierHost changes nothing. An argument starting with '/' is a path on the
// caller's unique name, and anything else is a bus name with the default path. For example,
// ":1.42" gives {":1.42", "/StatusNotifierItem"}, while "/tray" from sender ":1.7" gives {":1.7",
// "/tray"}. Repeated registrations are appended again.
void on_watcher_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // The &s format borrows the string from parameters, which stays alive for the whole call.
    g_variant_get(parameters, "(&s)", &service);
    ItemAddress item = service[0] == '/' ? ItemAddress{sender, service} : ItemAddress{service, "/StatusNotifierItem"};
    {
      std::lock_guard lock(state->mutex);
      state->items.push_back(item);
      state->changed.notify_all();
    }
    // The announced form is name and path joined, such as ":1.42/StatusNotifierItem", the same
    // form the property getter returns. A null destination broadcasts the signal.
    std::string announced = item.bus_name + item.object_path;
    g_dbus_connection_emit_signal(connection, nullptr, path, interface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", announced.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// IsStatusNotifierHostRegistered reports the constructor's flag and ProtocolVersion is always 0.
// Every other property name falls through to the item list, built as an "as" of joined name+path
// strings under the lock.
GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer data) {
  auto* state = static_cast<State*>(data);
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
    return g_variant_new_boolean(state->host_registered ? TRUE : FALSE);
  }
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  std::lock_guard lock(state->mutex);
  for (const auto& item : state->items) {
    g_variant_builder_add(&builder, "s", (item.bus_name + item.object_path).c_str());
  }
  return g_variant_builder_end(&builder);
}

// The context is pushed as thread default before the connection is made, so the object's and the
// name's callbacks are dispatched by this thread's loop. An unset DBUS_SESSION_BUS_ADDRESS or a
// failed connection settles as not owned, and the thread ends without running the loop.
void run_watcher(State* state) {
  g_main_context_push_thread_default(state->context);
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  GError* error = nullptr;
  state->connection = address == nullptr
                          ? nullptr
                          : g_dbus_connection_new_for_address_sync(
                                address,
                                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  guint object = 0;
  guint owner = 0;
  if (state->connection == nullptr) {
    state->settle(false);
  } else {
    // The interface is parsed from the constant XML, and its only interface, index 0, is exported.
    // Exporting happens before the name is requested, so a call arriving right after acquisition
    // finds the object.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_property, nullptr, {}};
    object = g_dbus_connection_register_object(state->connection, "/StatusNotifierWatcher", node->interfaces[0],
                                               &vtable, state, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner = g_bus_own_name_on_connection(
        state->connection, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->settle(true); },
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->settle(false); }, state,
        nullptr);
    // Runs until the destructor's quit. Teardown then goes in reverse: the name is released, the
    // object unexported, and the connection closed and released.
    g_main_loop_run(state->loop);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(state->connection, object);
    g_dbus_connection_close_sync(state->connection, nullptr, nullptr);
    g_object_unref(state->connection);
  }
  g_main_context_pop_thread_default(state->context);
}

}  // namespace

// Waits at most 30 s for settle(). On success it is signalled from a callback of the running loop,
// so the loop is already running by the time the constructor returns. On a time-out the
// constructor still returns and ready() reports false.
TestWatcher::TestWatcher(bool host_registered) : state_(std::make_shared<State>()) {
  state_->host_registered = host_registered;
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  state_->thread = std::thread(run_watcher, state_.get());
  std::unique_lock lock(state_->mutex);
  // The predicate covers both a settle() that happened before the wait and spurious wakeups.
  state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->settled; });
}

TestWatcher::~TestWatcher() {
  // Quit once the loop runs (a quit before it starts would be lost).
  g_main_context_invoke(
      state_->context, +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

// Reads owned under the lock; it is true only after acquisition and before any later loss.
bool TestWatcher::ready() const {
  std::lock_guard lock(state_->mutex);
  return state_->owned;
}

// Returns a copy taken under the lock, so later registrations do not change the caller's vector.
std::vector<ItemAddress> TestWatcher::items() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}

// nullopt means success. The reply's type is not checked, and a failure returns the bus error's
// message. The call blocks the caller's thread for up to kCallTimeoutMs.
std::optional<std::string> call_item(const ItemAddress& item, const std::string& method, int x, int y) {
  if (host_bus() == nullptr) return "no session bus";
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(host_bus(), item.bus_name.c_str(), item.object_path.c_str(),
                                                kItemInterface, method.c_str(), g_variant_new("(ii)", x, y), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return take_error(error);
  g_variant_unref(reply);
  return std::nullopt;
}

// Object paths are returned as text like strings. The string is copied into the optional before
// the variant is released.
std::optional<std::string> string_property(const ItemAddress& item, const std::string& name) {
  GVariant* value = item_property(item, name);
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  return text;
}

std::optional<bool> bool_property(const ItemAddress& item, const std::string& name) {
  GVariant* value = item_property(item, name);
  if (value == nullptr) return std::nullopt;
  std::optional<bool> flag;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) flag = g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  return flag;
}

// Only an exact (sa(iiay)ss) is accepted. The pixmap array is skipped through the nullptr
// argument, and the borrowed strings are copied into ToolTip before the unref.
std::optional<ToolTip> tooltip(const ItemAddress& item) {
  GVariant* value = item_property(item, "ToolTip");
  if (value == nullptr) return std::nullopt;
  std::optional<ToolTip> tip;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar* icon = nullptr;
    const gchar* title = nullptr;
    const gchar* description = nullptr;
    g_variant_get(value, "(&s@a(iiay)&s&s)", &icon, nullptr, &title, &description);
    tip = ToolTip{icon, title, description};
  }
  g_variant_unref(value);
  return tip;
}

// An empty vector means either that the property could not be read or that it had no pixmaps or
// the wrong type. Each pixmap's bytes are copied, with an element size of 1, before their variant
// is released.
std::vector<Pixmap> icon_pixmaps(const ItemAddress& item) {
  GVariant* value = item_property(item, "IconPixmap");
  std::vector<Pixmap> pixmaps;
  if (value == nullptr) return pixmaps;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
      gsize size = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      pixmaps.push_back(Pixmap{width, height, std::vector<std::uint8_t>(data, data + size)});
      g_variant_unref(bytes);
    }
  }
  g_variant_unref(value);
  return pixmaps;
}

// GetLayout is called with parent 0, depth -1 and an empty property list. The reply is (revision,
// (id, props, children)), and only the root's direct children are read; their own children are
// skipped.
std::optional<std::vector<MenuEntry>> menu_entries(const ItemAddress& item, const std::string& menu_path) {
  if (host_bus() == nullptr) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      host_bus(), item.bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::vector<MenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each element of the av array is a variant boxing an (ia{sv}av) node, which must be unwrapped
    // first.
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    const gchar* text = nullptr;
    // A missing or non-string "type" becomes "standard". A missing label leaves the entry's label
    // empty, and a missing or mistyped enabled or visible keeps the default true. For example,
    // props {"type":"separator"} give type "separator", an empty label and both flags true.
    entry.type = g_variant_dict_lookup(&dict, "type", "&s", &text) ? text : "standard";
    if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = text;
    gboolean flag = TRUE;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) entry.enabled = flag != FALSE;
    flag = TRUE;
    if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) entry.visible = flag != FALSE;
    g_variant_dict_clear(&dict);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
    entries.push_back(std::move(entry));
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

// Calls Event(id, "clicked", <int32 0>, timestamp 0). The floating int32 variant is consumed by
// the "v" in the tuple. nullopt means success.
std::optional<std::string> click_menu_entry(const ItemAddress& item, const std::string& menu_path, int id) {
  if (host_bus() == nullptr) return "no session bus";
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      host_bus(), item.bus_name.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return take_error(error);
  g_variant_unref(reply);
  return std::nullopt;
}

}  // namespace sayloom::testing::sni
