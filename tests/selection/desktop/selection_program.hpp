// The sayloom program as the selection tests drive it (see
// with_display.sh --openbox --keyring --a11y): a sandbox with settings that
// skip onboarding, the test backend, a heads-up page that polishes when the
// test says so, and the test build's control FIFO.
//
// Threads: the test's thread; no locks.
#pragma once

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/secret/secret_credentials.hpp"
#include "platform/linux/x11/x11_clipboard.hpp"
#include "platform/x11/child_process.hpp"
#include "platform/x11/desktop_session.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"
#include "support/test_backend/test_backend.hpp"
#include "support/x11_windows/x11_windows.hpp"

namespace sayloom::testing::selection_desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sayloom::testing::EntryHelper;
using sayloom::testing::Reply;
using sayloom::testing::run_command;
using sayloom::testing::TestBackend;
using sayloom::testing::app::eventually;
using sayloom::testing::app::stop;
using ::testing::HasSubstr;

// A safety net against a hanging desktop, not a timing check.
inline constexpr std::chrono::seconds kPatience{60};

inline constexpr const char* kSentence = "the quick brown fox jumps";
inline constexpr const char* kPolished = "Polished sentence.";

inline std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// ---- the heads-up window as the X server sees it ----

// The overlay windows are titled "Sayloom"; only the heads-up window is
// ever built in these runs (onboarding done, no dictation).
inline bool hud_shown() { return sayloom::testing::x11::window_viewable("Sayloom"); }

inline void key(const std::string& keys) {
  auto r = run_command({"xdotool", "key", "--clearmodifiers", keys}, 20s);
  ASSERT_EQ(r.status, std::optional<int>(0)) << r.output;
}

// ---- the program ----

struct Program : sayloom::testing::app::AppSandbox {
  TestBackend backend;

  explicit Program(bool auto_popup)
      : AppSandbox(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD),
                   {.name = "selection", .own_runtime_dir = false}) {
    fs::create_directories(root() / "cfg" / "Sayloom");
    std::ofstream(root() / "cfg" / "Sayloom" / "config.json")
        << R"({"backend_url":")" << backend.url()
        << R"(","language":"en","hotkey":"Control+Space","preset":"fast","remove_fillers":true,)"
        << R"("launch_at_login":false,"has_completed_onboarding":true,"selection_auto_popup":)"
        << (auto_popup ? "true" : "false") << "}";
    // The heads-up page polishes when the test raises "sayloom-test-polish".
    page_script(R"JS(
      const T = window.__sayloomTest;
      if (location.pathname === "/selection-hud.html") {
        sayloom.listen("sayloom-test-polish", async () => {
          try {
            T.report("polish " + JSON.stringify(await sayloom.invoke("cmd_polish_selection", {})));
          } catch (e) {
            T.report("polish failed " + JSON.stringify(e));
          }
        });
        // The program quits as from its tray menu's "Quit Sayloom".
        sayloom.listen("sayloom-test-quit", () => sayloom.invoke("cmd_quit", {}));
        // Where the "Polish" button is in the window (CSS pixels, scale 1),
        // and once after each such question that the pointer is over it
        // (the window takes the pointer only once it is drawn).
        const polish = document.getElementById("polish");
        let hovered = true;
        polish.addEventListener("mousemove", () => {
          if (!hovered) T.report("polish-hovered");
          hovered = true;
        });
        sayloom.listen("sayloom-test-where", () => {
          const r = polish.getBoundingClientRect();
          hovered = false;
          T.report("polish-at " + Math.round(r.left + r.width / 2) + " " + Math.round(r.top + r.height / 2));
        });
        T.report("loaded");
      }
    )JS");
    ::mkfifo(control().c_str(), 0600);
  }

  fs::path control() const { return root() / "control.fifo"; }

  // A line to the test build's control FIFO (selection/test_control.hpp).
  void send(const std::string& line) const {
    const int fd = ::open(control().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  // A press of the selection hotkey, once the program has grabbed it.
  void trigger_capture() const {
    ASSERT_TRUE(wait_log("selection hotkey \"Control+Alt+P\" registered")) << log_text();
    key("ctrl+alt+p");
  }

  void polish_from_the_hud() const { send("emit sayloom-test-polish"); }

  // "Polish" clicked in the heads-up window on the screen, as the user does
  // (the window is viewable).
  void click_polish() const {
    const std::size_t before = count(log_text(), "page-test selection-hud: polish-at ");
    const std::size_t hovers = count(log_text(), "page-test selection-hud: polish-hovered");
    send("emit sayloom-test-where");
    ASSERT_TRUE(wait_log("page-test selection-hud: polish-at ", before + 1)) << log_text();
    const std::string log = log_text();
    const std::size_t at = log.rfind("page-test selection-hud: polish-at ");
    int x = 0;
    int y = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "page-test selection-hud: polish-at %d %d", &x, &y), 2);
    auto geometry = run_command(
        {"xdotool", "search", "--onlyvisible", "--name", "^Sayloom$", "getwindowgeometry", "--shell"}, 20s);
    ASSERT_EQ(geometry.status, std::optional<int>(0)) << geometry.output;
    int left = 0;
    int top = 0;
    const std::size_t xs = geometry.output.find("X=");
    const std::size_t ys = geometry.output.find("Y=");
    ASSERT_TRUE(xs != std::string::npos && ys != std::string::npos) << geometry.output;
    left = std::atoi(geometry.output.c_str() + xs + 2);
    top = std::atoi(geometry.output.c_str() + ys + 2);
    // The pointer moves onto the button until the page sees it there (a
    // window that has not drawn yet lets the pointer through), then clicks.
    const std::string cx = std::to_string(left + x);
    const std::string cy = std::to_string(top + y);
    const bool over = eventually(
        [&] {
          run_command({"xdotool", "mousemove", "--sync", std::to_string(left + x + 7), std::to_string(top + y + 3),
                       "mousemove", "--sync", cx, cy},
                      20s);
          return sayloom::testing::eventually(
              [&] { return count(log_text(), "page-test selection-hud: polish-hovered") > hovers; }, 500ms, 20ms);
        },
        kPatience);
    ASSERT_TRUE(over) << log_text();
    auto click = run_command({"xdotool", "click", "1"}, 20s);
    ASSERT_EQ(click.status, std::optional<int>(0)) << click.output;
  }

  bool wait_log(const std::string& needle, std::size_t times = 1) const {
    return eventually([&] { return count(log_text(), needle) >= times; }, kPatience);
  }
};

inline void store_token() {
  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  ASSERT_TRUE(keyring.write("Sayloom", "app-jwt", "tok-123").ok());
}

inline std::optional<std::string> clipboard_is(sayloom::platform::x11::X11Clipboard& clipboard, const std::string& text) {
  std::optional<std::string> seen;
  eventually(
      [&] {
        seen = clipboard.read_text();
        return seen == text;
      },
      kPatience);
  return seen;
}

}  // namespace sayloom::testing::selection_desktop
