/*
 * Reads and writes the IsEnabled property of org.a11y.Status on the bus launcher, using the
 * standard Properties Get and Set methods. Both go through one helper, which refuses to run
 * without DBUS_SESSION_BUS_ADDRESS, uses GLib's shared session connection, and wraps each failure
 * in the step name given to it.
 */
#include "platform/linux/atspi/a11y_switch.hpp"

#include "platform/linux/atspi/gerror_message.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

namespace sayloom::platform::atspi {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kProperty = "IsEnabled";

// A Properties call on the launcher; the reply or an error over `step`.
Result<GVariant*> properties_call(const char* method, GVariant* arguments, const GVariantType* reply_type,
                                  std::chrono::milliseconds timeout, std::string_view step) {
  // Without an address GLib would autolaunch a session bus of its own.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address == nullptr || *address == '\0') {
    // On this early return the floating arguments would leak; sinking and then releasing them
    // frees them.
    if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
    return Error("no session bus").context(std::string(step));
  }
  GError* error = nullptr;
  // This returns the process's shared session connection. Only the reference taken here is
  // dropped, after the call.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
    return Error(take_message(error)).context("session bus").context(std::string(step));
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kBusPath, "org.freedesktop.DBus.Properties", method,
                                                arguments, reply_type, G_DBUS_CALL_FLAGS_NONE,
                                                static_cast<int>(timeout.count()), nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return Error(take_message(error)).context(std::string(step));
  return reply;
}

}  // namespace

// Get returns the property boxed in a variant. A value that is not a boolean is an error rather
// than false.
Result<bool> DBusAccessibilitySwitch::is_enabled() {
  auto reply = properties_call("Get", g_variant_new("(ss)", kStatusInterface, kProperty), G_VARIANT_TYPE("(v)"),
                               options_.call_timeout, kStepReadSwitch);
  if (!reply) return std::move(reply).error();
  GVariant* value = nullptr;
  g_variant_get(*reply, "(v)", &value);
  g_variant_unref(*reply);
  const bool is_bool = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN);
  const bool on = is_bool && g_variant_get_boolean(value);
  g_variant_unref(value);
  if (!is_bool) return Error("IsEnabled is not a boolean").context(std::string(kStepReadSwitch));
  return on;
}

// No reply type is given, so the reply is not checked and is just released.
Result<void> DBusAccessibilitySwitch::set_enabled(bool on) {
  auto reply = properties_call("Set",
                               g_variant_new("(ssv)", kStatusInterface, kProperty, g_variant_new_boolean(on)),
                               nullptr, options_.call_timeout, kStepSetSwitch);
  if (!reply) return std::move(reply).error();
  g_variant_unref(*reply);
  return ok();
}

}  // namespace sayloom::platform::atspi
