// The sayloom program as a user starts it: fresh settings folder, first
// start, page bridge, exit policy, second start, quit. Each test starts its
// own process with its own folders; the pages are driven by the test-build
// page script (SAYLOOM_TEST_PAGE_SCRIPT).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"
#include "support/x11_windows/x11_windows.hpp"

namespace {

namespace fs = std::filesystem;
using sayloom::testing::app::eventually;
using sayloom::testing::app::read_whole_file;
using sayloom::testing::app::stop;
using sayloom::testing::app::wait_exit;
using sayloom::testing::x11::close_window;
using sayloom::testing::x11::window_exists;

// A sandbox with a runtime folder of its own for the program.
struct Sandbox : sayloom::testing::app::AppSandbox {
  Sandbox()
      : AppSandbox(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD),
                   {.name = "app", .own_runtime_dir = true}) {}
};

constexpr const char* kReportScript = R"JS(
  const T = window.__sayloomTest;
  T.report("ready " + location.pathname);
)JS";

TEST(SayloomApp, FirstStartOpensOnboardingServesTheBridgeAndQuitsWithZero) {
  Sandbox box;
  box.page_script(R"JS(
    const T = window.__sayloomTest;
    (async () => {
      T.report("version " + JSON.stringify(await sayloom.invoke("cmd_app_version")));
      try { await sayloom.invoke("cmd_no_such_command"); } catch (e) { T.report("unknown " + JSON.stringify(e)); }
      T.report("history " + JSON.stringify(await sayloom.invoke("cmd_get_history")));
      const payload = await new Promise((resolve) => {
        sayloom.listen("test-ping", (e) => resolve(e.payload));
        T.emit("test-ping", { from: "native" });
      });
      await T.report("event " + JSON.stringify(payload));
      await sayloom.invoke("cmd_quit");
    })();
  )JS");
  pid_t pid = box.start();
  auto code = wait_exit(pid);
  if (!code) stop(pid);
  EXPECT_EQ(code, std::optional<int>(0));
  EXPECT_TRUE(fs::exists(box.root() / "cfg" / "Sayloom" / "config.json"));
  std::string log = box.log_text();
  EXPECT_THAT(log, ::testing::HasSubstr(R"([INFO] page-test onboarding: version "0.2.29")"));
  EXPECT_THAT(log, ::testing::HasSubstr(R"([INFO] page-test onboarding: unknown "command cmd_no_such_command not found")"));
  EXPECT_THAT(log, ::testing::HasSubstr("[INFO] page-test onboarding: history []"));
  EXPECT_THAT(log, ::testing::HasSubstr(R"([INFO] page-test onboarding: event {"from":"native"})"));
  // The deep-link scheme is registered with the desktop.
  EXPECT_THAT(read_whole_file(box.root() / "data" / "applications" / "com.kemro.quiblet.desktop"),
              ::testing::HasSubstr("MimeType=x-scheme-handler/sayloom;"));
  EXPECT_THAT(read_whole_file(box.root() / "cfg" / "mimeapps.list"),
              ::testing::HasSubstr("x-scheme-handler/sayloom=com.kemro.quiblet.desktop;"));
}

TEST(SayloomApp, ClosingEveryWindowKeepsItRunningAndASecondStartHandsOver) {
  Sandbox box;
  box.page_script(kReportScript);
  pid_t first = box.start();
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: ready /onboarding.html"); }))
      << box.log_text();
  ASSERT_TRUE(close_window("Welcome to Sayloom"));
  ASSERT_TRUE(eventually([] { return !window_exists("Welcome to Sayloom"); }));

  // Still running: a later start hands its arguments over and ends with 0.
  pid_t second = box.start({"--from-test", "sayloom://auth?token=secret.value&email=a@b.c"});
  EXPECT_EQ(wait_exit(second), std::optional<int>(0));
  EXPECT_THAT(box.log_text(),
              ::testing::HasSubstr(std::string("second instance: argv=[\"") +
                                   ::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD) +
                                   R"(", "--from-test", "sayloom://auth?token=<redacted>"])"));
  EXPECT_EQ(box.log_text().find("secret.value"), std::string::npos);
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);  // the first instance runs on
  stop(first);
}

TEST(SayloomApp, OnboardingDoneOpensNoWindow) {
  Sandbox box;
  fs::create_directories(box.root() / "cfg" / "Sayloom");
  std::ofstream(box.root() / "cfg" / "Sayloom" / "config.json")
      << R"({"backend_url":"https://backend.invalid","language":"en","hotkey":"Control+Space","preset":"fast",)"
         R"("remove_fillers":true,"launch_at_login":true,"has_completed_onboarding":true})";
  box.page_script(kReportScript);
  pid_t pid = box.start();
  // launch_at_login true: the autostart entry appears; no page is opened.
  ASSERT_TRUE(eventually([&] { return fs::exists(box.root() / "cfg" / "autostart" / "com.kemro.quiblet.desktop"); }));
  pid_t second = box.start();  // once set-up is through, a second start is answered
  EXPECT_EQ(wait_exit(second), std::optional<int>(0));
  EXPECT_FALSE(box.log_has("page-test"));
  EXPECT_FALSE(window_exists("Welcome to Sayloom"));
  stop(pid);
}

// hotkeys: the program grabs both hotkeys of its settings and sees their presses.
TEST(SayloomApp, HotkeysOfTheSettingsAreLiveSystemWide) {
  Sandbox box;
  fs::create_directories(box.root() / "cfg" / "Sayloom");
  std::ofstream(box.root() / "cfg" / "Sayloom" / "config.json")
      << R"({"backend_url":"https://backend.invalid","language":"en","hotkey":"Control+Space","preset":"fast",)"
         R"("remove_fillers":true,"launch_at_login":false,"preferred_mic":null,"has_completed_onboarding":true,)"
         R"("selection_hotkey":"Control+Alt+P"})";
  pid_t pid = box.start();
  ASSERT_TRUE(eventually([&] { return box.log_has(R"(selection hotkey "Control+Alt+P" registered (id=589858))"); }));
  EXPECT_TRUE(box.log_has(R"(hotkey "Control+Space" registered (id=524350))"));
  ASSERT_EQ(std::system("xdotool key ctrl+space"), 0);
  EXPECT_TRUE(eventually([&] { return box.log_has("hotkey pressed"); }));
  ASSERT_EQ(std::system("xdotool key ctrl+alt+p"), 0);
  EXPECT_TRUE(eventually([&] { return box.log_has("selection hotkey pressed"); }));
  stop(pid);
}

// Super as a hotkey modifier, end to end: captured from real key presses in
// the settings page, registered with the X server (Mod4) and live.
TEST(SayloomApp, SuperHotkeyCapturedInTheSettingsIsGrabbedAndFires) {
  Sandbox box;
  box.page_script(R"JS(
    const T = window.__sayloomTest;
    (async () => {
      if (location.pathname === "/onboarding.html") await sayloom.invoke("cmd_open_settings");
      if (location.pathname !== "/settings.html") return;
      await window.__settingsLoaded;
      document.getElementById("hotkey-btn").click();
      await T.report("armed " + document.getElementById("hotkey-btn").textContent);
      for (let i = 0; i < 600; ++i) {
        const text = document.getElementById("hotkey-btn").textContent;
        if (!text.startsWith("Press") && !text.includes("now press")) { await T.report("button " + text); return; }
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
  )JS");
  pid_t pid = box.start();
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test settings: armed Press a key…"); })) << box.log_text();
  // The keyboard to the settings window (no window manager: focus and pointer).
  ASSERT_EQ(std::system("xdotool search --onlyvisible --name '^Sayloom$' windowfocus --sync mousemove --window %1 200 200"),
            0);
  ASSERT_EQ(std::system("xdotool keydown super sleep 0.3 key e sleep 0.3 keyup super"), 0);
  ASSERT_TRUE(eventually([&] { return box.log_has(R"(hotkey "Super+E" registered (id=536870935))"); }))
      << box.log_text();
  EXPECT_TRUE(box.log_has("page-test settings: button Super+E"));
  EXPECT_THAT(read_whole_file(box.root() / "cfg" / "Sayloom" / "config.json"),
              ::testing::HasSubstr(R"("hotkey": "Super+E")"));
  EXPECT_FALSE(box.log_has("hotkey pressed"));
  ASSERT_EQ(std::system("xdotool key super+e"), 0);
  EXPECT_TRUE(eventually([&] { return box.log_has("hotkey pressed"); })) << box.log_text();
  stop(pid);
}

}  // namespace
