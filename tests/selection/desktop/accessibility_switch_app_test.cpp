// The desktop's accessibility switch around the sayloom program's end (see
// with_display.sh --openbox --keyring --a11y: the switch lives in this
// test's own session bus and desktop settings). The program turns it on for
// the selection watcher and off again however it ends: at the end of the
// session (SIGTERM); when the X display goes away first (a logout), before
// the program dies; and after a run killed outright (kill -9), at the quit
// of the next run, which finds the earlier run's note in the state folder.
// A switch that was on before the program started is the user's and stays
// on through all of it.
#include "selection/desktop/selection_program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include "platform/linux/atspi/a11y_switch.hpp"
#include "platform/linux/gtk/display_loss.hpp"
#include "selection/accessibility_switch_keeper.hpp"
#include "selection/accessibility_switch_note.hpp"

namespace {

using namespace sayloom::testing::selection_desktop;
using sayloom::testing::ChildProcess;
using sayloom::testing::app::wait_exit;

// The selection watcher's report of its first poll.
constexpr const char* kWatcherPoll = "selection-watch: proc=";

// Sends SIGTERM, as the end of the session does; true when the program then
// quit by itself (not killed by the signal).
bool quit_with_sigterm(pid_t pid) {
  if (::kill(pid, SIGTERM) != 0) return false;
  int status = 0;
  if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kPatience)) {
    stop(pid);
    return false;
  }
  return WIFEXITED(status);
}

// The desktop's accessibility switch (in this test's own desktop settings,
// see with_display.sh --keyring) is turned on for the watcher and back off
// when the session ends the program (SIGTERM); one that was on stays on.
TEST(AccessibilitySwitchOnTheDesktop, TheEndOfTheSessionTurnsItBackOff) {
  sayloom::platform::atspi::DBusAccessibilitySwitch desktop_switch;
  for (bool on_before : {false, true}) {
    SCOPED_TRACE(on_before ? "on before" : "off before");
    ASSERT_TRUE(desktop_switch.set_enabled(on_before).ok());
    Program program(/*auto_popup=*/true);
    pid_t pid = program.start();
    ASSERT_TRUE(program.wait_log("selection watcher started")) << program.log_text();
    if (!on_before) {
      ASSERT_TRUE(program.wait_log(std::string(sayloom::selection::kSwitchedOnLine))) << program.log_text();
    }
    EXPECT_EQ(desktop_switch.is_enabled().value_or(false), true);

    EXPECT_TRUE(quit_with_sigterm(pid)) << "killed by the signal instead of quitting";
    EXPECT_EQ(count(program.log_text(), std::string(sayloom::selection::kSwitchedOffLine)), on_before ? 0u : 1u)
        << program.log_text();
    EXPECT_EQ(desktop_switch.is_enabled().value_or(!on_before), on_before);
  }
  ASSERT_TRUE(desktop_switch.set_enabled(false).ok());
}

// The program while it runs: stopped (SIGTERM, then SIGKILL) when a failed
// check leaves the case early.
struct Running {
  pid_t pid;
  ~Running() {
    if (pid > 0) stop(pid);
  }
  // The process has ended and was reaped.
  void ended() { pid = -1; }
};

enum class End { Killed, DisplayLost };

// One case of the test below; a failed assertion ends only this case.
void end_without_quitting_then_quit(End end, bool on_before) {
  sayloom::platform::atspi::DBusAccessibilitySwitch desktop_switch;
  const std::string test_display = std::getenv("DISPLAY");
  ASSERT_TRUE(desktop_switch.set_enabled(on_before).ok());
  Program program(/*auto_popup=*/true);
  const fs::path state = program.root() / "state";
  program.add_env("XDG_STATE_HOME=" + state.string());
  const fs::path note = state / "Sayloom" / sayloom::selection::kSwitchNoteName;

  // The first run, on a display of its own when it is to lose it.
  ChildProcess own_x;
  if (end == End::DisplayLost) {
    own_x = ChildProcess::start({"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                                 "800x600x24"});
    std::optional<std::string> number = own_x.read_line(kPatience);
    ASSERT_TRUE(number && !number->empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + *number).c_str(), 1);
  }
  Running first{program.start()};
  ::setenv("DISPLAY", test_display.c_str(), 1);
  ASSERT_TRUE(program.wait_log("selection watcher started")) << program.log_text();
  if (!on_before) {
    ASSERT_TRUE(program.wait_log(std::string(sayloom::selection::kSwitchedOnLine))) << program.log_text();
  }
  // The watcher's first poll, which comes after its look at the switch.
  ASSERT_TRUE(program.wait_log(kWatcherPoll)) << program.log_text();
  ASSERT_EQ(desktop_switch.is_enabled().value_or(false), true);

  if (end == End::Killed) {
    ASSERT_EQ(::kill(first.pid, SIGKILL), 0);
    ASSERT_EQ(wait_exit(first.pid), std::optional<int>(128 + SIGKILL));
    first.ended();
    EXPECT_EQ(fs::exists(note), !on_before);
  } else {
    own_x.stop();
    ASSERT_TRUE(wait_exit(first.pid)) << "still running without its display\n" << program.log_text();
    first.ended();
    EXPECT_TRUE(program.log_has(std::string(sayloom::platform::gtk::kDisplayLostLine))) << program.log_text();
    // Put back before the program ended.
    EXPECT_EQ(desktop_switch.is_enabled().value_or(!on_before), on_before) << program.log_text();
    EXPECT_FALSE(fs::exists(note));
  }

  // The second run, which quits.
  Running second{program.start()};
  ASSERT_TRUE(program.wait_log("selection watcher started", 2)) << program.log_text();
  if (end == End::Killed && !on_before) {
    EXPECT_TRUE(program.wait_log(std::string(sayloom::selection::kLeftOnLine))) << program.log_text();
  } else if (!on_before) {
    EXPECT_TRUE(program.wait_log(std::string(sayloom::selection::kSwitchedOnLine), 2)) << program.log_text();
  }
  EXPECT_TRUE(program.wait_log(kWatcherPoll, 2)) << program.log_text();
  EXPECT_TRUE(quit_with_sigterm(second.pid)) << "killed by the signal instead of quitting";
  second.ended();
  EXPECT_EQ(desktop_switch.is_enabled().value_or(!on_before), on_before) << program.log_text();
  EXPECT_FALSE(fs::exists(note));
}

// A first run ends without quitting: killed outright, or its X display (an
// Xvfb of its own here) goes away. Then a second run starts on the test's
// display and quits. The switch ends as it was before the first run: off
// when the program turned it on, on when the user had.
TEST(AccessibilitySwitchOnTheDesktop, ARunThatEndsWithoutQuittingLeavesNoSwitchOnBehind) {
  struct Case {
    const char* name;
    End end;
    bool on_before;
  };
  const Case cases[] = {
      {"kill -9, switched on by the program", End::Killed, false},
      {"display lost, switched on by the program", End::DisplayLost, false},
      {"kill -9, the user's switch", End::Killed, true},
      {"display lost, the user's switch", End::DisplayLost, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    end_without_quitting_then_quit(c.end, c.on_before);
  }
  sayloom::platform::atspi::DBusAccessibilitySwitch desktop_switch;
  ASSERT_TRUE(desktop_switch.set_enabled(false).ok());
}

}  // namespace
