/*
 * Checks setup_app step by step, using hooks that stand in for the hotkey thread, selection
 * watcher, deep-link callback and update task. The tray is built first and the hotkey thread
 * started next; a failure in either stops set-up and is returned as its error. Autostart syncing,
 * the onboarding window and deep-link registration only log a warning on failure, and set-up goes
 * on to the update task. RecordingHooks shares one locked step list among those threads, so tests
 * can wait for asynchronous steps and check which ran. The last tests cover on_run_event, which
 * keeps the process alive when an exit request carries no code.
 */
#include "lib/setup.hpp"

#include "lib/exit_policy.hpp"
#include "lib_fixture.hpp"
#include "log/capture.hpp"
#include "paste/app_text_insertion.hpp"
#include "platform/app_files.hpp"
#include "platform/fake/x11like/fake_desktop.hpp"
#include "state/app_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace sayloom::lib {
namespace {

using sayloom::test_support::config_json;
using sayloom::test_support::kConfigPath;
using sayloom::test_support::LibFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Hooks that record the order of the steps they stand for. The hooks share
// ownership of the record: the watcher thread and the update task may run
// after a test has returned.
struct RecordingHooks : std::enable_shared_from_this<RecordingHooks> {
  // Guards steps, because hooks append from the watcher thread and the runtime's task as well as
  // the test thread.
  std::mutex mutex;
  std::vector<std::string> steps;
  // When set, the hotkey hook returns an error with this text instead of succeeding.
  std::optional<std::string> hotkey_failure;
  // Filled without the mutex; the deep-link callback runs synchronously on the thread that emits
  // the event.
  std::vector<nlohmann::json> links;

  void add(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  // Returns a copy taken under the lock, so callers can inspect it while other threads keep adding
  // steps.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return steps;
  }

  // Starts from the default hooks and replaces four of them. Each replacement holds a shared_ptr
  // to this object, so the object must already be owned by a shared_ptr; otherwise
  // shared_from_this throws.
  SetupHooks make() {
    SetupHooks hooks = default_setup_hooks();
    auto self = shared_from_this();
    hooks.install_hotkey_thread = [self](platform::App& app) -> Result<void> {
      // Records whether the fake tray already exists when the hotkey step runs, which is how the
      // tests check the ordering. The cast holds because the fixture's app is a FakeApp.
      self->add(static_cast<platform::fake::FakeApp&>(app).tray().has_value() ? "hotkey (tray built)" : "hotkey");
      if (self->hotkey_failure) return Error(*self->hotkey_failure);
      return ok();
    };
    hooks.selection_watcher = [self](platform::App*) { self->add("selection watcher"); };
    hooks.deep_link_url_callback = [self](platform::App&, const nlohmann::json& payload) {
      self->add("deep link");
      self->links.push_back(payload);
    };
    // The coroutine takes the shared_ptr by value, so a copy lives in its frame and the record
    // outlives the test if the task runs late.
    hooks.auto_update_task = [self](platform::App*) { return update_task(self); };
    return hooks;
  }

  static rt::Task<void> update_task(std::shared_ptr<RecordingHooks> self) {
    self->add("update task");
    co_return;
  }
};

TEST(Setup, RunsEveryStepInOrderAndRegistersAppState) {
  LibFixture f;
  f.files.put(kConfigPath, config_json(false, false));
  auto hooks_ptr = std::make_shared<RecordingHooks>();
  auto& hooks = *hooks_ptr;
  ASSERT_TRUE(setup_app(f.app, f.services, hooks.make()).ok());
  // The selection watcher and update task run asynchronously, so the test polls until three steps
  // are present.
  ASSERT_TRUE(test_support::FakeAppFixture::eventually([&] { return hooks.snapshot().size() >= 3; }));

  // Tray before the hotkey thread; the onboarding window, the scheme
  // registration and then the update task after it.
  auto steps = hooks.snapshot();
  EXPECT_EQ(steps.front(), "hotkey (tray built)");
  // Only the hotkey step has a fixed place; the watcher and update task may finish in either
  // order.
  EXPECT_THAT(steps, ::testing::UnorderedElementsAre("hotkey (tray built)", "selection watcher", "update task"));
  // The onboarding window is built because the stored config says onboarding is not done.
  EXPECT_THAT(f.app.calls(), ElementsAre("build tray main-tray", "build onboarding"));
  EXPECT_EQ(f.app.fake_deep_link().register_calls, 1);

  // A fresh state: nothing is recording, and there is no translate target, WAV path, selection or
  // saved clipboard. The config comes from the stored file.
  auto& state = f.app.state<state::AppState>();
  EXPECT_FALSE(*state.recording->lock_blocking());
  EXPECT_FALSE(state.translate_target->lock_blocking()->has_value());
  EXPECT_FALSE(state.active_recording->lock_blocking()->wav_path.has_value());
  EXPECT_EQ(state.config->lock_blocking()->backend_url, "https://backend.invalid");
  EXPECT_FALSE(state.selection->lock_blocking()->has_value());
  EXPECT_FALSE(state.saved_clipboard->lock_blocking()->has_value());
}

TEST(Setup, ListensToOpenedDeepLinksForTheLifeOfTheProcess) {
  LibFixture f;
  auto hooks_ptr = std::make_shared<RecordingHooks>();
  auto& hooks = *hooks_ptr;
  ASSERT_TRUE(setup_app(f.app, f.services, hooks.make()).ok());
  nlohmann::json urls = {"sayloom://auth?token=x"};
  ASSERT_TRUE(f.app.emit("deep-link://new-url", urls).ok());
  // The callback has already run when emit returns, and it receives the URL array unchanged.
  ASSERT_EQ(hooks.links.size(), 1u);  // synchronously, during the emit
  EXPECT_EQ(hooks.links[0], urls);
}

// Tasks that only hold the application (recording, transcription) reach the
// program's files and text insertion through it.
TEST(Setup, RegistersTheFilesAndTheTextInsertionForTasks) {
  LibFixture f;
  platform::fake::FakeDesktop desktop;
  paste::TextInsertion insertion{desktop.clipboard, desktop.keyboard, desktop.foreground, desktop.accessibility};
  f.services.text_insertion = &insertion;
  auto hooks_ptr = std::make_shared<RecordingHooks>();
  ASSERT_TRUE(setup_app(f.app, f.services, hooks_ptr->make()).ok());
  // Tasks that only hold the app get back the same insertion object and file and environment
  // services the fixture passed in.
  EXPECT_EQ(paste::app_text_insertion(f.app).get(), &insertion);
  EXPECT_EQ(&platform::app_files(f.app).files, &f.files);
  EXPECT_EQ(&platform::app_files(f.app).env, &f.env);
}

TEST(Setup, NoWindowWhenOnboardingIsDone) {
  LibFixture f;
  f.files.put(kConfigPath, config_json(true, false));
  ASSERT_TRUE(setup_app(f.app, f.services, default_setup_hooks()).ok());
  // With onboarding done, the tray is the only window-level build.
  EXPECT_THAT(f.app.calls(), ElementsAre("build tray main-tray"));
}

TEST(Setup, FirstStartWritesConfigJson) {
  LibFixture f;
  ASSERT_TRUE(setup_app(f.app, f.services, default_setup_hooks()).ok());
  // No config file is present before set-up; set-up writes one.
  EXPECT_TRUE(f.files.exists(kConfigPath));
}

// The tray is the first step, so its failure leaves no hooks run, no window built and no deep-link
// registration.
TEST(Setup, TrayFailureStopsBeforeTheHotkeyThread) {
  LibFixture f;
  f.app.fail_tray = "no tray";
  auto hooks_ptr = std::make_shared<RecordingHooks>();
  auto& hooks = *hooks_ptr;
  auto r = setup_app(f.app, f.services, hooks.make());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no tray");
  EXPECT_TRUE(hooks.snapshot().empty());
  EXPECT_TRUE(f.app.calls().empty());
  EXPECT_EQ(f.app.fake_deep_link().register_calls, 0);
}

// Set-up stops right after the hotkey step. No onboarding window is built, and no update task is
// left queued on the runtime.
TEST(Setup, HotkeyFailureStopsAfterTheTray) {
  LibFixture f;
  auto hooks_ptr = std::make_shared<RecordingHooks>();
  auto& hooks = *hooks_ptr;
  hooks.hotkey_failure = "hotkey manager";
  auto r = setup_app(f.app, f.services, hooks.make());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "hotkey manager");
  EXPECT_THAT(hooks.snapshot(), ElementsAre("hotkey (tray built)"));
  EXPECT_THAT(f.app.calls(), ElementsAre("build tray main-tray"));
  EXPECT_EQ(f.runtime.pending_tasks(), 0u);
}

// All three warning steps fail in one run. Set-up still returns success, each failure is logged at
// Warn under the lib target, and the update task still runs.
TEST(Setup, WarningStepsLogAndGoOnToTheUpdateTask) {
  LibFixture f;
  f.files.put(kConfigPath, config_json(false, true));
  f.app.fake_autostart().fail_enable = "cannot write entry";
  f.app.fail("build", "onboarding", "no display");
  f.app.fake_deep_link().fail_register = "no data dir";
  auto hooks_ptr = std::make_shared<RecordingHooks>();
  auto& hooks = *hooks_ptr;
  log::CaptureForTest capture;
  ASSERT_TRUE(setup_app(f.app, f.services, hooks.make()).ok());
  EXPECT_TRUE(capture.contains("autostart enable failed: cannot write entry"));
  EXPECT_TRUE(capture.contains("could not open onboarding: no display"));
  EXPECT_TRUE(capture.contains("deep-link register_all: no data dir"));
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::Warn) {
      EXPECT_EQ(r.target, "sayloom_lib");
    }
  }
  ASSERT_TRUE(test_support::FakeAppFixture::eventually([&] {
    auto s = hooks.snapshot();
    return std::find(s.begin(), s.end(), "update task") != s.end();
  }));
}

// Same sync rules as after a settings save. In the last case the query fails and the record asks
// for off; a failed query counts as not enabled, so nothing is disabled and only is_enabled is
// called.
TEST(Setup, AutostartFollowsLaunchAtLogin) {
  struct Case {
    bool launch;
    bool enabled;
    bool query_fails;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {true, false, false, {"is_enabled", "enable"}},
      {true, true, false, {"is_enabled"}},
      {false, true, false, {"is_enabled", "disable"}},
      {false, false, false, {"is_enabled"}},
      {true, true, true, {"is_enabled", "enable"}},  // a failed query counts as not enabled
      {false, true, true, {"is_enabled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "launch " << c.launch << " enabled " << c.enabled << " query fails "
                                      << c.query_fails);
    LibFixture f;
    f.files.put(kConfigPath, config_json(true, c.launch));
    f.app.fake_autostart().enabled = c.enabled;
    if (c.query_fails) f.app.fake_autostart().fail_query = "query failed";
    log::CaptureForTest capture;
    ASSERT_TRUE(setup_app(f.app, f.services, default_setup_hooks()).ok());
    EXPECT_EQ(f.app.fake_autostart().calls, c.calls);
    // Neither a successful nor a failed query writes any log line mentioning autostart.
    EXPECT_FALSE(capture.contains("autostart"));  // no log line for the query
  }
}

TEST(Setup, AutostartDisableFailureIsAWarningWithTheErrorChain) {
  LibFixture f;
  f.files.put(kConfigPath, config_json(true, false));
  f.app.fake_autostart().enabled = true;
  f.app.fake_autostart().fail_disable = "busy";
  log::CaptureForTest capture;
  ASSERT_TRUE(setup_app(f.app, f.services, default_setup_hooks()).ok());
  // The warning is checked as a whole formatted line, with its level tag and the error text after
  // the prefix.
  EXPECT_THAT(capture.lines(), ::testing::Contains("[WARN] autostart disable failed: busy"));
}

// An exit request without a code is prevented, so closing windows does not end the process.
// Requests with a code, here 0 and 3, pass through, and other event kinds are left alone.
TEST(ExitPolicy, RefusesExitsWithoutACodeAndLetsCodedOnesThrough) {
  LibFixture f;
  platform::RunEvent no_code(platform::RunEvent::Kind::ExitRequested, std::nullopt);
  on_run_event(f.app, no_code);
  EXPECT_TRUE(no_code.exit_prevented());
  for (int code : {0, 3}) {
    platform::RunEvent coded(platform::RunEvent::Kind::ExitRequested, code);
    on_run_event(f.app, coded);
    EXPECT_FALSE(coded.exit_prevented());
  }
  platform::RunEvent other(platform::RunEvent::Kind::Ready, std::nullopt);
  on_run_event(f.app, other);
  EXPECT_FALSE(other.exit_prevented());
}

TEST(ExitPolicy, ClosingEveryWindowKeepsRunningAndQuitEndsWithZero) {
  LibFixture f;
  f.app.set_run_event_callback(on_run_event);
  ASSERT_TRUE(setup_app(f.app, f.services, default_setup_hooks()).ok());  // onboarding opens
  f.app.user_close("onboarding");
  // Closing the only window produces one exit request without a code, which the policy refuses, so
  // no exit code is set.
  EXPECT_THAT(f.app.exit_requests(), ElementsAre(std::nullopt));
  EXPECT_FALSE(f.app.exit_code().has_value());
  // The tray still works.
  f.app.choose_tray_menu("open");
  EXPECT_TRUE(f.app.get_window("settings"));
  // Quitting through the command is the path that ends the process, with code 0.
  EXPECT_EQ(f.app.invoke("cmd_quit")->wait().first, true);
  EXPECT_EQ(f.app.exit_code(), 0);
}

}  // namespace
}  // namespace sayloom::lib
