/*
 * Tests a second start while the program is running, and run() against a fake shell backend. A
 * second start logs its arguments with the deep-link token redacted, and it brings an open
 * settings window forward without creating or reopening one. run() registers seven plugins in a
 * fixed order and returns 0 when another instance is running, 101 when build or set-up fails, and
 * 0 after cmd_quit.
 */
#include "lib/second_instance.hpp"

#include "lib/run.hpp"
#include "lib_fixture.hpp"
#include "log/capture.hpp"
#include "log/logger.hpp"
#include "tray/windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::lib {
namespace {

using sayloom::test_support::config_json;
using sayloom::test_support::kConfigPath;
using sayloom::test_support::LibFixture;
using ::testing::ElementsAre;

TEST(SecondInstance, LogsTheArgumentsWithTokensRedacted) {
  LibFixture f;
  log::CaptureForTest capture;
  // The arguments include a deep link carrying a token and one with inner quotes. The last
  // argument is the working directory.
  f.app.second_start({"/usr/bin/sayloom", "sayloom://auth?token=abc.def&email=a@b.c", "say \"hi\""}, "/home/u");
  // account (sign-in): the link then also reaches the sign-in handler, which
  // logs under its own target (sayloom_lib::auth); the hand-over line is the
  // one line of target sayloom_lib.
  std::vector<std::string> lib_lines;
  // records() and lines() share indices, so the index picks the text for each record whose target
  // matches.
  for (std::size_t i = 0; i < capture.records().size(); ++i) {
    if (capture.records()[i].target == "sayloom_lib") lib_lines.push_back(capture.lines()[i]);
  }
  ASSERT_EQ(lib_lines.size(), 1u);
  EXPECT_EQ(lib_lines[0],
            R"([INFO] second instance: argv=["/usr/bin/sayloom", "sayloom://auth?token=<redacted>", "say \"hi\""])");
  // The token value must appear on no captured line, whatever its target.
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find("abc.def"), std::string::npos) << line;
  EXPECT_TRUE(f.app.calls().empty());  // settings not open: nothing is created
}

TEST(SecondInstance, BringsAnOpenSettingsWindowForward) {
  LibFixture f;
  ASSERT_TRUE(tray::show_settings_window(f.app).ok());
  f.app.clear_calls();
  // With the window open, a second start shows it and then focuses it.
  f.app.second_start({"/usr/bin/sayloom"}, "/");
  EXPECT_THAT(f.app.calls(), ElementsAre("show settings", "focus settings"));

  f.app.clear_calls();
  // Makes the next show of the settings window fail.
  f.app.fail("show", "settings");
  f.app.second_start({"/usr/bin/sayloom"}, "/");
  EXPECT_THAT(f.app.calls(), ElementsAre("focus settings"));  // focus is tried after a failed show
}

TEST(SecondInstance, ClosedSettingsWindowIsNotReopened) {
  LibFixture f;
  ASSERT_TRUE(tray::show_settings_window(f.app).ok());
  // The user closes the window. A later second start must not create it again.
  f.app.user_close("settings");
  f.app.clear_calls();
  f.app.second_start({"/usr/bin/sayloom"}, "/");
  EXPECT_TRUE(f.app.calls().empty());
  EXPECT_FALSE(f.app.get_window("settings"));
}

// ---- run(): the whole start against the fake backend ----

struct RunFixture : LibFixture {
  // The fake backend runs on the fixture's runtime.
  platform::fake::FakeShellBackend backend{runtime};
  // The runtime stops before the backend destroys its app (see
  // FakeAppFixture); run() installs the process logger over this fixture's
  // fake files.
  ~RunFixture() {
    runtime.shutdown();
    log::reset_logging_for_test();
  }
};

TEST(Run, RegistersTheSevenFacilitiesInOrderThenSetsUp) {
  RunFixture f;
  int code = run(f.backend, f.services, default_setup_hooks());
  EXPECT_EQ(code, -1);  // still running (the fake returns after set-up)
  ASSERT_TRUE(f.backend.app);
  std::vector<std::string_view> names;
  for (const auto& p : f.backend.app->config().plugins) names.push_back(platform::plugin_name(p.plugin));
  EXPECT_THAT(names, ElementsAre("single-instance", "deep-link", "updater", "notification", "opener",
                                 "clipboard-manager", "autostart"));
  // The first plugin, single-instance, carries the second-instance callback.
  EXPECT_TRUE(f.backend.app->config().plugins[0].on_second_instance);
  EXPECT_EQ(f.backend.app->context().identifier, "com.kemro.quiblet");
  EXPECT_EQ(f.backend.app->context().version, "0.2.29");
  EXPECT_THAT(f.backend.app->context().deep_link_schemes, ElementsAre("sayloom"));
  // With no saved settings, set-up opens the onboarding window and writes the settings file.
  EXPECT_TRUE(f.backend.app->get_window("onboarding"));
  EXPECT_TRUE(f.files.exists(kConfigPath));
}

TEST(Run, ASecondStartHandsOverAndEndsWithZeroBeforeSetUp) {
  RunFixture f;
  // Another instance is running, so run() ends with 0 before any app is built and no settings are
  // written.
  f.backend.instance_running = true;
  EXPECT_EQ(run(f.backend, f.services, default_setup_hooks()), 0);
  EXPECT_FALSE(f.backend.app);
  EXPECT_FALSE(f.files.exists(kConfigPath));
}

TEST(Run, BuildAndSetUpFailuresAbortTheStart) {
  {
    RunFixture f;
    f.backend.fail_build = "display gone";
    ::testing::internal::CaptureStderr();
    // A build failure ends with 101 and prints the wrapped message to stderr.
    EXPECT_EQ(run(f.backend, f.services, default_setup_hooks()), 101);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("error while building Sayloom: display gone"));
  }
  {
    RunFixture f;
    // Makes tray creation fail during set-up. The failure comes back through setup_failure in
    // wrapped form.
    f.backend.before_setup = [](platform::fake::FakeApp& app) { app.fail_tray = "tray refused"; };
    EXPECT_EQ(run(f.backend, f.services, default_setup_hooks()), 101);
    EXPECT_EQ(f.backend.setup_failure, "Failed to setup app: error encountered during setup hook: tray refused");
  }
}

TEST(Run, ClosingEveryWindowKeepsTheProgramAndQuitEndsIt) {
  RunFixture f;
  // Closing the only window does not request an exit. cmd_quit does, so run() returns 0.
  f.backend.after_setup = [](platform::fake::FakeApp& app) {
    app.user_close("onboarding");
    EXPECT_FALSE(app.exit_code().has_value());
    EXPECT_TRUE(app.invoke("cmd_quit")->wait().first);
  };
  EXPECT_EQ(run(f.backend, f.services, default_setup_hooks()), 0);
}

TEST(Run, ContextIsBuiltOnItsOwnThread) {
  // Only checks that a context is produced and what its product name is.
  auto context = build_context_on_large_stack();
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->product_name, "Sayloom");
}

}  // namespace
}  // namespace sayloom::lib
