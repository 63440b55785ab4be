/*
 * Implements A11yClient over a private GDBus connection. connect() finds the accessibility bus
 * address, either from AT_SPI_BUS_ADDRESS or by asking org.a11y.Bus over a session bus connection
 * it opens just for that one call, and then opens that address while iterating the thread's main
 * context until the connection is ready or the deadline passes. Every query goes through call(),
 * which caps each synchronous call by the shorter of the per-call timeout and the time left before
 * the deadline given to set_deadline, and counts the calls sent. The query methods unpack the
 * typed replies into plain values, and toolkit_of and process_of keep per-bus-name caches.
 */
#include "platform/linux/atspi/a11y_client.hpp"

#include "platform/linux/atspi/gerror_message.hpp"

#include <gio/gio.h>
#include <atspi/atspi-constants.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace sayloom::platform::atspi {
namespace {

using Clock = A11yClient::Clock;

// Milliseconds left until `deadline`, clamped to [0, cap] so the result fits an int timeout. A
// past deadline gives 0, and 900 ms left with a 250 ms cap gives 250.
int remaining_ms(Clock::time_point deadline, std::chrono::milliseconds cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, cap.count()));
}

// The session bus address from the environment; none rather than letting
// GLib autolaunch a bus.
std::optional<std::string> session_bus_address() {
  // An empty variable counts as unset, the same as a missing one.
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env != nullptr && *env != '\0') {
    return std::string(env);
  }
  // Falls back to the per-user socket $XDG_RUNTIME_DIR/bus, which is accepted only when stat shows
  // that it exists and is a socket.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

// Shared by open_bus and on_connected. Once `abandoned` is set, ownership passes to the callback,
// because the asynchronous connect can still finish after open_bus has returned.
struct ConnectState {
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
  bool done = false;
  bool abandoned = false;
};

// Records the connection or the error and marks the attempt done. If open_bus has already given
// up, nothing will read the result, so the callback releases the connection, the error and the
// state itself.
void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<ConnectState*>(data);
  state->connection = g_dbus_connection_new_for_address_finish(result, &state->error);
  state->done = true;
  if (state->abandoned) {
    if (state->connection != nullptr) g_object_unref(state->connection);
    if (state->error != nullptr) g_error_free(state->error);
    delete state;
  }
}

// The timer exists only to make the blocking iteration return, so the wait loop can check the
// deadline again.
gboolean wake_up(gpointer) { return G_SOURCE_REMOVE; }

// Opens a bus connection, iterating this thread's default main context until
// it is there or `deadline` passes.
Result<GDBusConnection*> open_bus(const std::string& address, Clock::time_point deadline) {
  // The asynchronous connect dispatches on_connected on the thread-default context, so that is the
  // context to iterate. The global default is used when no context was pushed.
  GMainContext* context = g_main_context_get_thread_default();
  if (context == nullptr) context = g_main_context_default();
  GCancellable* cancellable = g_cancellable_new();
  auto* state = new ConnectState();
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, on_connected, state);
  // Each pass attaches a one-shot timer for the time left, so the blocking iteration returns by
  // the deadline at the latest. The one-hour cap keeps the count within int and guint. The timer
  // is destroyed after each pass, whether it fired or not.
  while (!state->done) {
    const int left = remaining_ms(deadline, std::chrono::hours(1));
    if (left <= 0) break;
    GSource* timer = g_timeout_source_new(static_cast<guint>(left));
    g_source_set_callback(timer, wake_up, nullptr, nullptr);
    g_source_attach(timer, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  // The state is not freed here, because on_connected still runs once the cancelled attempt
  // completes.
  if (!state->done) {
    // The callback frees the state when the cancelled attempt finishes.
    state->abandoned = true;
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    return Error("timed out");
  }
  g_object_unref(cancellable);
  GDBusConnection* connection = state->connection;
  GError* error = state->error;
  delete state;
  // A null connection means the attempt failed, and `error` holds the reason.
  if (connection == nullptr) return Error(take_message(error));
  // A close of this connection then never ends the process; it shows up through is_closed instead.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

}  // namespace

void A11yClient::VariantDeleter::operator()(GVariant* v) const {
  if (v != nullptr) g_variant_unref(v);
}

A11yClient::A11yClient(GDBusConnection* connection, std::chrono::milliseconds call_timeout)
    : connection_(connection), call_timeout_(call_timeout) {}

A11yClient::~A11yClient() {
  if (connection_ != nullptr) {
    // Closing without waiting: nothing is left to flush.
    g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

// Both bus openings share one deadline, so a slow session bus leaves less time for the
// accessibility bus. The session connection is closed right after GetAddress, whether the call
// succeeded or not. GetAddress gets up to four call timeouts, capped by the time left.
Result<std::unique_ptr<A11yClient>> A11yClient::connect(Clock::time_point deadline,
                                                        std::chrono::milliseconds call_timeout) {
  std::string address;
  if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env != nullptr && *env != '\0') {
    address = env;
  } else {
    auto session = session_bus_address();
    if (!session) return Error("no session bus");
    auto bus = open_bus(*session, deadline);
    if (!bus) return std::move(bus).error().context("session bus");
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        *bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline, call_timeout * 4),
        nullptr, &error);
    g_dbus_connection_close(*bus, nullptr, nullptr, nullptr);
    g_object_unref(*bus);
    if (reply == nullptr) return Error(take_message(error)).context("org.a11y.Bus.GetAddress");
    const gchar* text = nullptr;
    // "&s" borrows the string from the reply, so it is copied into `address` before the reply is
    // released.
    g_variant_get(reply, "(&s)", &text);
    address = text != nullptr ? text : "";
    g_variant_unref(reply);
    if (address.empty()) return Error("org.a11y.Bus reported no address");
  }
  auto bus = open_bus(address, deadline);
  if (!bus) return std::move(bus).error().context("accessibility bus");
  return std::unique_ptr<A11yClient>(new A11yClient(*bus, call_timeout));
}

bool A11yClient::is_closed() const { return g_dbus_connection_is_closed(connection_) != FALSE; }

ObjectRef A11yClient::registry_root() {
  return {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
}

// Once deadline_ has passed, no call is sent, and the floating `parameters` are sunk and released
// so they do not leak. NO_AUTO_START keeps the bus from starting a service for a name that is not
// running. GDBus checks the reply against `reply_type`, and a mismatch comes back as an error.
Result<A11yClient::VariantPtr> A11yClient::call(const ObjectRef& object, const char* interface,
                                                const char* method, GVariant* parameters,
                                                const char* reply_type) {
  const int timeout = remaining_ms(deadline_, call_timeout_);
  if (timeout <= 0) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return Error::format("{}: time is up", method);
  }
  // Counts every call sent, including calls that then fail, but not calls refused because time is
  // up.
  ++calls_made_;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, object.bus_name.c_str(), object.path.c_str(), interface, method, parameters,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr, &error);
  if (reply == nullptr) return Error::format("{}: {}", method, take_message(error));
  return VariantPtr(reply);
}

namespace {

// The objects of an "(a(so))" reply, without the null object.
std::vector<ObjectRef> object_list(GVariant* reply) {
  std::vector<ObjectRef> out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(so))", &iter);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  // The borrowed name and path strings are copied into each ObjectRef before the iterator is
  // freed.
  while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
    if (std::string_view(path) == "/org/a11y/atspi/null") continue;
    out.push_back({name, path});
  }
  g_variant_iter_free(iter);
  return out;
}

}  // namespace

Result<std::vector<ObjectRef>> A11yClient::children(const ObjectRef& object) {
  auto reply = call(object, kAccessibleInterface, "GetChildren", nullptr, "(a(so))");
  if (!reply) return std::move(reply).error();
  return object_list(reply->get());
}

Result<std::optional<ObjectRef>> A11yClient::child_at(const ObjectRef& object,
                                                      std::int32_t index) {
  auto reply = call(object, kAccessibleInterface, "GetChildAtIndex", g_variant_new("(i)", index),
                    "((so))");
  if (!reply) return std::move(reply).error();
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  g_variant_get(reply->get(), "((&s&o))", &name, &path);
  // A null-object reply becomes an empty optional, which keeps "no child at this index" apart from
  // a failed call.
  if (std::string_view(path) == "/org/a11y/atspi/null") return std::optional<ObjectRef>{};
  return std::optional<ObjectRef>(ObjectRef{name, path});
}

Result<std::vector<ObjectRef>> A11yClient::focused_descendants(const ObjectRef& object) {
  // MatchRule (aiia{ss}iaiiasib): every state of the set (FOCUSED), and no
  // condition on attributes, roles or interfaces (an empty set under
  // "all" always matches).
  constexpr gint32 kMatchAll = ATSPI_Collection_MATCH_ALL;
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  // The state set is two 32-bit words. The shift puts FOCUSED into the first word and leaves the
  // second zero, which relies on the constant being below 32.
  g_variant_builder_add(&states, "i", gint32{1} << ATSPI_STATE_FOCUSED);
  g_variant_builder_add(&states, "i", gint32{0});
  // Each nullptr gives an empty container for the attribute, role and interface slots, and the
  // builder's contents are consumed here.
  GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, kMatchAll, nullptr, kMatchAll,
                                 nullptr, kMatchAll, nullptr, kMatchAll, FALSE);
  // The "@" format embeds the rule already built. The whole floating tree is then handed to
  // call(), which consumes it.
  GVariant* parameters = g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                       guint32{ATSPI_Collection_SORT_ORDER_CANONICAL}, gint32{0},
                                       TRUE);
  auto reply = call(object, kCollectionInterface, "GetMatches", parameters, "(a(so))");
  if (!reply) return std::move(reply).error();
  return object_list(reply->get());
}

Result<std::string> A11yClient::toolkit_of(const ObjectRef& app) {
  // A cached name is returned without a D-Bus call. The cache is keyed by bus name, so every
  // object of one application shares its entry.
  if (auto it = toolkits_.find(app.bus_name); it != toolkits_.end()) return it->second;
  auto reply = call(app, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.a11y.atspi.Application", "ToolkitName"), "(v)");
  if (!reply) return std::move(reply).error();
  GVariant* value = nullptr;
  g_variant_get(reply->get(), "(v)", &value);
  std::string name;
  // A value that is not a string is cached as an empty name, so it is not asked for again.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) name = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  // Emptying the whole map at 256 entries bounds its size. Live applications are simply asked
  // again afterwards.
  if (toolkits_.size() >= 256) toolkits_.clear();  // names of applications long gone
  toolkits_[app.bus_name] = name;
  return name;
}

Result<std::uint32_t> A11yClient::process_of(const std::string& bus_name) {
  // The bus daemon is asked through call() too, so this lookup is bounded by the same deadline and
  // counted like the rest.
  if (auto it = processes_.find(bus_name); it != processes_.end()) return it->second;
  const ObjectRef bus{"org.freedesktop.DBus", "/org/freedesktop/DBus"};
  auto reply = call(bus, "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                    g_variant_new("(s)", bus_name.c_str()), "(u)");
  if (!reply) return std::move(reply).error();
  guint32 pid = 0;
  g_variant_get(reply->get(), "(u)", &pid);
  if (processes_.size() >= 256) processes_.clear();  // names of applications long gone
  processes_[bus_name] = pid;
  return pid;
}

Result<StateSet> A11yClient::states(const ObjectRef& object) {
  auto reply = call(object, kAccessibleInterface, "GetState", nullptr, "(au)");
  if (!reply) return std::move(reply).error();
  GVariantIter* iter = nullptr;
  g_variant_get(reply->get(), "(au)", &iter);
  guint32 words[2] = {0, 0};
  guint32 word = 0;
  // Only the first two words are read: extra words are ignored, and missing ones stay zero.
  for (int i = 0; i < 2 && g_variant_iter_next(iter, "u", &word); ++i) words[i] = word;
  g_variant_iter_free(iter);
  return StateSet::from_words(words[0], words[1]);
}

Result<std::uint32_t> A11yClient::role(const ObjectRef& object) {
  auto reply = call(object, kAccessibleInterface, "GetRole", nullptr, "(u)");
  if (!reply) return std::move(reply).error();
  guint32 value = 0;
  g_variant_get(reply->get(), "(u)", &value);
  return value;
}

Result<std::vector<std::string>> A11yClient::interfaces(const ObjectRef& object) {
  auto reply = call(object, kAccessibleInterface, "GetInterfaces", nullptr, "(as)");
  if (!reply) return std::move(reply).error();
  std::vector<std::string> out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply->get(), "(as)", &iter);
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) out.emplace_back(name);
  g_variant_iter_free(iter);
  return out;
}

Result<std::int32_t> A11yClient::selection_count(const ObjectRef& object) {
  auto reply = call(object, kTextInterface, "GetNSelections", nullptr, "(i)");
  if (!reply) return std::move(reply).error();
  gint32 value = 0;
  g_variant_get(reply->get(), "(i)", &value);
  return value;
}

Result<std::pair<std::int32_t, std::int32_t>> A11yClient::selection(const ObjectRef& object,
                                                                    std::int32_t n) {
  auto reply = call(object, kTextInterface, "GetSelection", g_variant_new("(i)", n), "(ii)");
  if (!reply) return std::move(reply).error();
  gint32 start = 0, end = 0;
  g_variant_get(reply->get(), "(ii)", &start, &end);
  return std::pair<std::int32_t, std::int32_t>(start, end);
}

Result<std::string> A11yClient::text(const ObjectRef& object, std::int32_t start,
                                     std::int32_t end) {
  // The offsets come from selection(). A null string in the reply yields an empty string.
  auto reply = call(object, kTextInterface, "GetText", g_variant_new("(ii)", start, end), "(s)");
  if (!reply) return std::move(reply).error();
  const gchar* value = nullptr;
  g_variant_get(reply->get(), "(&s)", &value);
  return std::string(value != nullptr ? value : "");
}

}  // namespace sayloom::platform::atspi
