// Toolkit records reach the program's logger with their level mapped and
// debug records dropped.
#include "platform/linux/gtk/glib_log_bridge.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "log/capture.hpp"

namespace sayloom::platform::gtk {
namespace {

TEST(GlibLogBridge, MapsLevelsAndKeepsDomainAndMessage) {
  // Routes GLib's log records to the program's logger; the capture then collects what reaches it.
  install_glib_log_bridge();
  log::CaptureForTest capture;
  g_log("Gtk", G_LOG_LEVEL_WARNING, "theme parser: %s", "no such file");
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "bus gone");
  g_log("Gtk", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "never shown");

  const auto records = capture.records();
  // Warning, message and critical arrive as Warn, Info and Error; the debug record is dropped, so
  // only three remain.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "Gtk");
  EXPECT_EQ(records[0].message, "theme parser: no such file");
  EXPECT_EQ(records[1].level, log::Level::Info);
  EXPECT_EQ(records[1].target, "GLib-GIO");
  EXPECT_EQ(records[2].level, log::Level::Error);
}

}  // namespace
}  // namespace sayloom::platform::gtk
