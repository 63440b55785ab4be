// A private desktop for one test process: Xvfb on a free display (-noreset,
// chosen with -displayfd), optionally a private session bus (dbus-daemon)
// whose service activation starts at-spi-bus-launcher and at-spi2-registryd
// when GTK programs or the accessibility probe ask for them, and a private
// XDG_RUNTIME_DIR. Sets DISPLAY, DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR
// in this process while alive and stops everything it started when destroyed.
#pragma once

#include "platform/x11/child_process.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace sayloom::testing {

class DesktopSession {
 public:
  explicit DesktopSession(bool with_session_bus);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& display() const { return display_; }
  const std::filesystem::path& temp_dir() const { return temp_dir_; }

 private:
  std::filesystem::path temp_dir_;
  std::string display_;
  ChildProcess xvfb_;
  ChildProcess dbus_;
};

// Starts the GTK entry helper with its report file in `dir`; returns once it
// reports that its entry has the focus. Throws when it does not.
struct EntryHelper {
  ChildProcess process;
  std::filesystem::path report;

  // `extra` are further options of the helper (--read-only, --label).
  static EntryHelper start(const std::filesystem::path& dir, const std::string& text = {},
                           bool select_all = false, const std::vector<std::string>& extra = {});
  // The entry's text as last reported.
  std::string text() const;
  // Polls the report until it equals `expected` or `bound` passes; the last
  // text seen.
  std::string wait_for_text(const std::string& expected, std::chrono::milliseconds bound) const;
};

// The helper program's path (set by the build).
std::string entry_helper_path();

}  // namespace sayloom::testing
