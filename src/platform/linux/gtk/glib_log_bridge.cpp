/*
 * Installs a GLib structured log writer that maps GLib levels to the program's levels. It takes
 * the MESSAGE and GLIB_DOMAIN fields from each record and writes them through log::write. Records
 * below the logger's filter are dropped but still reported as handled.
 */
#include "platform/linux/gtk/glib_log_bridge.hpp"

#include <glib.h>

#include <mutex>
#include <string_view>

#include "log/log.hpp"

namespace sayloom::platform::gtk {
namespace {

GLogWriterOutput write_glib_record(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                                   gpointer /*user_data*/) {
  // Debug is the fallback, so a record with only G_LOG_LEVEL_DEBUG, or none of the checked bits,
  // logs as Debug.
  log::Level ours = log::Level::Debug;
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    ours = log::Level::Error;
  } else if ((level & G_LOG_LEVEL_WARNING) != 0) {
    ours = log::Level::Warn;
  } else if ((level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
    ours = log::Level::Info;
  }
  if (!log::enabled(ours)) return G_LOG_WRITER_HANDLED;

  // Records without a GLIB_DOMAIN field are logged under "glib".
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    if (fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    // A negative field length means a NUL-terminated string, so it is measured; otherwise the
    // given byte count is used as is.
    const std::size_t length = fields[i].length < 0 ? std::char_traits<char>::length(text)
                                                    : static_cast<std::size_t>(fields[i].length);
    if (key == "MESSAGE") message = std::string_view(text, length);
    if (key == "GLIB_DOMAIN") domain = std::string_view(text, length);
  }
  log::write(ours, domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_bridge() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_glib_record, nullptr, nullptr); });
}

}  // namespace sayloom::platform::gtk
