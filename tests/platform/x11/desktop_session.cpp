/*
 * Builds a private X desktop for the tests. It makes a temporary folder, starts Xvfb and reads its
 * display number from the child's output, and can start a dbus-daemon whose address it reads the
 * same way, exporting these and the HOME and XDG folders into this process's environment. The
 * destructor stops the bus, then Xvfb, and removes the folder. EntryHelper starts the helper with
 * a numbered report file, waits for its "ready" line and reads the entry's text back from that
 * file.
 */
#include "platform/x11/desktop_session.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/built_file.hpp"

namespace sayloom::testing {

using namespace std::chrono_literals;

DesktopSession::DesktopSession(bool with_session_bus) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "sayloom-desktop-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside pattern's own buffer, so afterwards pattern holds the
  // created folder's path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  temp_dir_ = pattern;
  // Replaces the mode with rwx for the owner only (0700), the mode an XDG_RUNTIME_DIR is expected
  // to have.
  std::filesystem::permissions(temp_dir_, std::filesystem::perms::owner_all);

  // With -displayfd 1, Xvfb writes the display number it picked to standard output, the pipe that
  // read_line reads; "99" becomes ":99".
  xvfb_ = ChildProcess::start(
      {"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
  auto number = xvfb_.read_line(20s);
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + *number;
  setenv("DISPLAY", display_.c_str(), 1);
  // Everything started from here on (the bus, the services it activates with
  // its own environment, browsers and their profiles, caches, downloads) lives
  // in the session's folder, never in the user's HOME, also when a benchmark
  // runs outside ctest.
  setenv("XDG_RUNTIME_DIR", temp_dir_.c_str(), 1);
  for (const auto& [var, sub] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                 {"XDG_CACHE_HOME", "cache"}, {"XDG_DATA_HOME", "data"},
                                 {"XDG_STATE_HOME", "state"}}) {
    std::filesystem::create_directories(temp_dir_ / sub);
    setenv(var, (temp_dir_ / sub).c_str(), 1);
  }
  // Removes inherited variables that would point started programs at services outside this
  // session.
  unsetenv("GNOME_KEYRING_CONTROL");
  unsetenv("AT_SPI_BUS_ADDRESS");
  unsetenv("WAYLAND_DISPLAY");

  if (with_session_bus) {
    // --print-address=1 writes the bus address as one line on standard output; it is started after
    // the XDG variables are set, so it inherits them.
    dbus_ = ChildProcess::start(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    auto address = dbus_.read_line(20s);
    if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

DesktopSession::~DesktopSession() {
  dbus_.stop();
  xvfb_.stop();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(temp_dir_, ignored);
}

std::string entry_helper_path() {
  return ::sayloom::testing::built_file(SAYLOOM_ENTRY_HELPER_IN_BUILD);
}

EntryHelper EntryHelper::start(const std::filesystem::path& dir, const std::string& text,
                               bool select_all, const std::vector<std::string>& extra) {
  // Numbers the report files entry-1.txt, entry-2.txt and so on across the whole process, so
  // helpers in one folder never share a file.
  static int counter = 0;
  EntryHelper helper;
  helper.report = dir / ("entry-" + std::to_string(++counter) + ".txt");
  std::vector<std::string> argv = {entry_helper_path(), "--report", helper.report.string()};
  if (!text.empty()) {
    argv.push_back("--text");
    argv.push_back(text);
  }
  if (select_all) argv.push_back("--select-all");
  argv.insert(argv.end(), extra.begin(), extra.end());
  helper.process = ChildProcess::start(argv);
  auto line = helper.process.read_line(30s);
  // Throws unless the helper's first output line is exactly "ready"; a timeout or end of output
  // throws too.
  if (!line || *line != "ready") throw std::runtime_error("the entry helper did not get the focus");
  return helper;
}

std::string EntryHelper::text() const {
  // When the report does not exist yet, nothing is copied and the result is an empty string.
  std::ifstream in(report, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string EntryHelper::wait_for_text(const std::string& expected,
                                       std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string seen = text();
  // Compares once before sleeping, so text that already matches returns with no wait.
  while (seen != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    seen = text();
  }
  return seen;
}

}  // namespace sayloom::testing
