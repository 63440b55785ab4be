// The update task against a scripted updater, on virtual time.
#include "update/auto_update.hpp"

#include "../tray/fake_app_fixture.hpp"
#include "log/capture.hpp"
#include "platform/fake/updater/fake_updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using platform::UpdateInfo;
using platform::fake::FakeUpdater;

// Builds an update one patch level above the current version; the expected "update available:
// 0.2.30 (current 0.2.29)" lines depend on these two strings.
UpdateInfo newer() {
  UpdateInfo info;
  info.version = "0.2.30";
  info.current_version = "0.2.29";
  info.download_url = "https://example.invalid/sayloom";
  info.signature = "c2ln";
  return info;
}

// Combines gtest with the fake app fixture, which supplies app, runtime, clock and eventually;
// capture collects the log records written during the test.
struct UpdateTaskTest : ::testing::Test, test_support::FakeAppFixture {
  log::CaptureForTest capture;
  // Each test gets its own scripted updater, which a scenario configures before it is handed to
  // the app.
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();

  // Spawns the task, checks that nothing happens before 8 s of virtual time
  // and runs it to its end.
  void run_task() {
    runtime.spawn("auto_update_task", update::auto_update_task(&app));
    // Waits until the task has gone to sleep once, so the following clock advances are measured
    // from its sleep instead of racing its start.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // 7999 ms is one millisecond short of the delay; the checks below require one sleeper still
    // waiting and no updater call yet.
    clock->advance(std::chrono::milliseconds(7999));
    EXPECT_EQ(clock->sleepers(), 1u) << "the task must wait 8 s";
    EXPECT_THAT(updater->calls(), IsEmpty());
    // The last millisecond reaches 8 s, after which the test waits until the runtime has no
    // pending tasks, meaning the task has finished.
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return runtime.pending_tasks() == 0; }));
  }

  // Turns captured records into lines prefixed "[WARN] " or "[INFO] "; any level other than Warn
  // is labelled INFO, and every record must come from the sayloom_lib target, with its message
  // shown on failure.
  std::vector<std::string> task_lines() const {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      EXPECT_EQ(r.target, "sayloom_lib") << r.message;
      out.push_back(std::string(r.level == log::Level::Warn ? "[WARN] " : "[INFO] ") + r.message);
    }
    return out;
  }
};

// One row of the parameterised suite: a script that configures the fake, the expected log lines,
// the expected updater calls in order, and whether an install is expected.
struct Scenario {
  const char* name;
  std::function<void(FakeUpdater&)> script;
  std::vector<std::string> lines;
  std::vector<std::string> calls;
  bool installed;
};
// Lets gtest print a scenario by its name.
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class UpdateTaskScenarios : public UpdateTaskTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(UpdateTaskScenarios, WritesItsLinesInOrder) {
  const Scenario& s = GetParam();
  // The script runs before set_updater and run_task, so the fake is fully configured before the
  // task can use it.
  s.script(*updater);
  app.set_updater(updater);
  run_task();
  EXPECT_THAT(task_lines(), ElementsAreArray(s.lines));
  EXPECT_THAT(updater->calls(), ElementsAreArray(s.calls));
  EXPECT_EQ(updater->installed(), s.installed);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UpdateTaskScenarios,
    ::testing::Values(
        Scenario{"UpToDate", [](FakeUpdater&) {}, {"[INFO] already up to date"}, {"check"}, false},
        Scenario{"Installs",
                 [](FakeUpdater& u) {
                   u.update = newer();
                   // Three progress chunks, the last with no total; the expected output still has
                   // no progress lines, only the completion line.
                   u.chunks = {{100, 300}, {200, 300}, {50, std::nullopt}};
                 },
                 {"[INFO] update available: 0.2.30 (current 0.2.29)", "[INFO] update download complete"},
                 {"check", "download_and_install 0.2.30"},
                 true},
        Scenario{"SwitchedOff",
                 [](FakeUpdater& u) {
                   // With off set, the expected call list is empty: the task must not even check,
                   // though an update is queued.
                   u.off = "this build has no update public key";
                   u.update = newer();
                 },
                 {"[INFO] automatic update is switched off: this build has no update public key"},
                 {},
                 false},
        Scenario{"FeedFails",
                 [](FakeUpdater& u) { u.fail_check = Error("the update feed is not valid JSON"); },
                 {"[WARN] update check failed: the update feed is not valid JSON"},
                 {"check"},
                 false},
        Scenario{"DownloadStatus",
                 [](FakeUpdater& u) {
                   u.update = newer();
                   u.chunks = {{10, 10}};
                   // A download failure is expected under the same "update check failed" prefix as
                   // a failed check.
                   u.fail_download = Error("Download request failed with status: 404 Not Found");
                 },
                 {"[INFO] update available: 0.2.30 (current 0.2.29)",
                  "[WARN] update check failed: Download request failed with status: 404 Not Found"},
                 {"check", "download_and_install 0.2.30"},
                 false},
        Scenario{"BadSignature",
                 [](FakeUpdater& u) {
                   u.update = newer();
                   // The context wraps the cause; the expected warning shows the outer message, a
                   // blank line, "Caused by:" and the indented inner message.
                   u.fail_install = Error("the signature does not match the file")
                                        .context("the update's signature is not valid");
                 },
                 {"[INFO] update available: 0.2.30 (current 0.2.29)", "[INFO] update download complete",
                  "[WARN] update check failed: the update's signature is not valid\n\nCaused by:\n"
                  "    the signature does not match the file"},
                 {"check", "download_and_install 0.2.30"},
                 false}),
    [](const auto& p) { return std::string(p.param.name); });

// With no set_updater call, the task logs exactly one warning and still runs to its end.
TEST_F(UpdateTaskTest, WithoutAnUpdaterOneWarning) {
  run_task();  // no updater set: the facility cannot be obtained
  EXPECT_THAT(task_lines(), ElementsAre("[WARN] update check failed: updater plugin not registered"));
}

}  // namespace
}  // namespace sayloom
