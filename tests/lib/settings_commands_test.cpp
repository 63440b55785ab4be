// The settings, onboarding and settings-window commands, called as a page
// calls them, against the fake shell, fake files and fake autostart.
#include "config/config.hpp"
#include "lib/commands.hpp"
#include "lib_fixture.hpp"
#include "log/capture.hpp"
#include "tray/windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::lib {
namespace {

using platform::fake::FileOp;
using sayloom::test_support::kConfigPath;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each test starts from a stored config with the two given flags, runs the full set-up with the
// default hooks, and then empties the fake autostart's call log. Set-up itself brings autostart in
// line with launch_at_login, so after the clear the log holds only the calls the command under
// test makes.
struct SettingsFixture : test_support::LibFixture {
  // With the defaults, onboarding counts as done, so set-up opens no onboarding window unless a
  // test passes false.
  explicit SettingsFixture(bool onboarding_done = true, bool launch_at_login = false) {
    files.put(kConfigPath, test_support::config_json(onboarding_done, launch_at_login));
    EXPECT_TRUE(setup_app(app, services, default_setup_hooks()).ok());
    app.fake_autostart().calls.clear();
  }
  // Invokes the command with its arguments and blocks on the reply. The first field of the pair is
  // the success flag, and the second is the reply value, which is the error message when the flag
  // is false.
  std::pair<bool, Reply> call(std::string command, Json args = Json::object()) {
    return app.invoke(std::move(command), std::move(args))->wait();
  }
  // Reads the in-memory record the way a page would. The dump/parse round trip turns the Reply
  // into a plain Json value that tests can edit and send back.
  Json live() {
    auto [ok, value] = call("cmd_get_config");
    EXPECT_TRUE(ok);
    return Json::parse(value.dump());
  }
  // A missing config file yields JSON null, so key checks on it fail instead of reading stale
  // data.
  Json on_disk() { return Json::parse(files.content(kConfigPath).value_or("null")); }
};

// The reply is checked key by key in iteration order, so a reordered or extra field fails the
// test, not just a missing one.
TEST(CmdGetConfig, RepliesTheLiveRecordWithItsFourteenKeysInOrder) {
  SettingsFixture f;
  // The unexpected "extra" argument must not cause a rejection.
  auto [ok, value] = f.call("cmd_get_config", Json{{"extra", 1}});
  ASSERT_TRUE(ok);
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("backend_url", "language", "hotkey", "preferred_mic", "preset", "remove_fillers",
                                "launch_at_login", "has_completed_onboarding", "send_diagnostics",
                                "translate_target_language", "translate_languages", "auto_language",
                                "selection_hotkey", "selection_auto_popup"));
  EXPECT_EQ(value["hotkey"], "Control+Space");
}

TEST(CmdSetConfig, StoresTheWholeRecordAsGivenAndSavesIt) {
  SettingsFixture f;
  Json next = f.live();
  next["hotkey"] = "Ctrl+Shift+A";  // stored as given; no event, no re-registration
  next["language"] = "de";
  next["translate_languages"] = Json::array({"de", "fr"});
  next["unknown_key"] = true;
  // Clears the app's recorded calls so that only what cmd_set_config causes is inspected
  // afterwards.
  f.app.clear_calls();
  EXPECT_EQ(f.call("cmd_set_config", Json{{"newConfig", next}}), std::make_pair(true, Reply(nullptr)));
  EXPECT_EQ(f.live()["hotkey"], "Ctrl+Shift+A");
  EXPECT_EQ(f.on_disk()["language"], "de");
  EXPECT_EQ(f.on_disk()["translate_languages"], Json::array({"de", "fr"}));
  // Only known fields reach the file; the unknown key is dropped when the record is saved.
  EXPECT_FALSE(f.on_disk().contains("unknown_key"));
  // Saving the settings emits no config-changed event to other windows.
  for (const auto& e : f.app.emitted()) EXPECT_NE(e.event, "config-changed");

  // A record without translate_languages takes the reader's default.
  Json partial = f.live();
  // A missing field is filled from the reader's default rather than rejected.
  partial.erase("translate_languages");
  EXPECT_TRUE(f.call("cmd_set_config", Json{{"newConfig", partial}}).first);
  EXPECT_EQ(f.live()["translate_languages"], Json::array());  // the reader's default
}

// Three malformed shapes are tried: no newConfig at all, a number, and a record with a wrongly
// typed field. Each gets the same argument error before anything is stored, saved or synced.
TEST(CmdSetConfig, BadArgumentsChangeNothing) {
  SettingsFixture f;
  const Json before = f.live();
  const std::string file_before = *f.files.content(kConfigPath);
  Json wrong_type = before;
  wrong_type["launch_at_login"] = "yes";
  for (const Json& args : {Json::object(), Json{{"newConfig", 5}}, Json{{"newConfig", wrong_type}}}) {
    SCOPED_TRACE(args.dump());
    auto [ok, value] = f.call("cmd_set_config", args);
    EXPECT_FALSE(ok);
    EXPECT_THAT(value.get<std::string>(), HasSubstr("invalid args `newConfig` for command `cmd_set_config`"));
  }
  EXPECT_EQ(f.live(), before);
  // The file is compared as raw text, so even a rewrite with identical values would fail this
  // check.
  EXPECT_EQ(f.files.content(kConfigPath), file_before);
  EXPECT_THAT(f.app.fake_autostart().calls, IsEmpty());
}

// When the atomic write fails, the reply is "write config", but the new record stays live in
// memory. The autostart sync step runs only after a successful save, so it is never reached here.
TEST(CmdSetConfig, ReadOnlyFileRepliesWriteConfigAndKeepsTheRecordLive) {
  SettingsFixture f;
  const std::string file_before = *f.files.content(kConfigPath);
  // Every atomic write fails with EACCES from here on.
  f.files.fail(FileOp::WriteAtomic, EACCES);
  Json next = f.live();
  next["launch_at_login"] = true;
  next["preset"] = "quality";
  EXPECT_EQ(f.call("cmd_set_config", Json{{"newConfig", next}}), std::make_pair(false, Reply("write config")));
  EXPECT_EQ(f.live()["preset"], "quality");  // live in memory
  EXPECT_EQ(f.files.content(kConfigPath), file_before);
  EXPECT_THAT(f.app.fake_autostart().calls, IsEmpty());  // autostart untouched
}

// Table test for the autostart sync after a save. For example, in on_when_off_enables the fake
// reports disabled while the record asks for true, so the calls are is_enabled then enable, and
// the state ends enabled. A failed query is treated as off, which is why
// unknown_state_counts_as_off still calls enable. A failed enable or disable leaves the state
// unchanged and logs a warning, yet the command still replies with success.
TEST(CmdSetConfig, BringsStartAtLoginInLine) {
  struct Case {
    const char* name;
    bool launch_at_login;
    bool enabled;
    bool query_fails;
    bool change_fails;
    std::vector<std::string> calls;
    bool enabled_after;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"on_when_off_enables", true, false, false, false, {"is_enabled", "enable"}, true, nullptr},
      {"on_when_on_does_nothing", true, true, false, false, {"is_enabled"}, true, nullptr},
      {"off_when_on_disables", false, true, false, false, {"is_enabled", "disable"}, false, nullptr},
      {"off_when_off_does_nothing", false, false, false, false, {"is_enabled"}, false, nullptr},
      {"unknown_state_counts_as_off", true, true, true, false, {"is_enabled", "enable"}, true, nullptr},
      {"enable_failure_is_logged", true, false, false, true, {"is_enabled", "enable"}, false,
       "autostart enable failed: "},
      {"disable_failure_is_logged", false, true, false, true, {"is_enabled", "disable"}, true,
       "autostart disable failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFixture f;
    log::CaptureForTest capture;
    auto& autostart = f.app.fake_autostart();
    autostart.enabled = c.enabled;
    // The fake's error text is what follows the warning prefix in the logged message.
    if (c.query_fails) autostart.fail_query = "no entry store";
    if (c.change_fails) autostart.fail_enable = autostart.fail_disable = "read-only autostart folder";
    Json next = f.live();
    next["launch_at_login"] = c.launch_at_login;
    EXPECT_EQ(f.call("cmd_set_config", Json{{"newConfig", next}}), std::make_pair(true, Reply(nullptr)));
    EXPECT_EQ(autostart.calls, c.calls);
    EXPECT_EQ(autostart.enabled, c.enabled_after);
    EXPECT_EQ(f.on_disk()["launch_at_login"], c.launch_at_login);
    // Looks for one warning with the lib target whose message is exactly the expected prefix
    // followed by the fake's error text.
    bool warned = false;
    for (const auto& r : capture.records()) {
      warned |= r.level == log::Level::Warn && r.target == log::kLib && c.warning != nullptr &&
                r.message == std::string(c.warning) + "read-only autostart folder";
    }
    // On failure, all captured messages are printed to show what was logged instead.
    EXPECT_EQ(warned, c.warning != nullptr) << ::testing::PrintToString(capture.messages());
  }
}

// Extra arguments are ignored. The flag is saved, the onboarding window is closed and
// unregistered, and a second call with no window left still succeeds.
TEST(CmdMarkOnboardingDone, SavesClosesTheWindowAndMayBeCalledAgain) {
  SettingsFixture f(/*onboarding_done=*/false);
  auto window = f.app.fake_window(tray::kOnboardingLabel);  // opened by set-up
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(f.call("cmd_mark_onboarding_done", Json{{"x", 1}}), std::make_pair(true, Reply(nullptr)));
  EXPECT_EQ(f.on_disk()["has_completed_onboarding"], true);
  EXPECT_TRUE(window->closed());
  EXPECT_EQ(f.app.get_window(tray::kOnboardingLabel), nullptr);
  // Again: saves again, no window to close.
  EXPECT_EQ(f.call("cmd_mark_onboarding_done"), std::make_pair(true, Reply(nullptr)));
}

TEST(CmdMarkOnboardingDone, ReadOnlyFileKeepsTheWindowOpenAndTheFlagLive) {
  SettingsFixture f(/*onboarding_done=*/false);
  // The trailing 1 limits the failure to the first atomic write of the config file, so the second
  // press can save.
  f.files.fail(FileOp::WriteAtomic, EACCES, kConfigPath, 1);  // only the first save
  EXPECT_EQ(f.call("cmd_mark_onboarding_done"), std::make_pair(false, Reply("write config")));
  // The failed save leaves the file at false while the in-memory flag is already true.
  EXPECT_EQ(f.on_disk()["has_completed_onboarding"], false);
  EXPECT_EQ(f.live()["has_completed_onboarding"], true);
  auto window = f.app.fake_window(tray::kOnboardingLabel);
  ASSERT_NE(window, nullptr);
  // The window stays open after a failed save, so the user can press the button again.
  EXPECT_FALSE(window->closed());
  // The user presses the button again.
  EXPECT_EQ(f.call("cmd_mark_onboarding_done"), std::make_pair(true, Reply(nullptr)));
  EXPECT_TRUE(window->closed());
  EXPECT_EQ(f.on_disk()["has_completed_onboarding"], true);
}

// A failing close is not reported to the page; the command still succeeds and the flag is saved.
TEST(CmdMarkOnboardingDone, AFailedCloseStillReplies) {
  SettingsFixture f(/*onboarding_done=*/false);
  f.app.fail("close", std::string(tray::kOnboardingLabel));
  EXPECT_EQ(f.call("cmd_mark_onboarding_done"), std::make_pair(true, Reply(nullptr)));
  EXPECT_EQ(f.on_disk()["has_completed_onboarding"], true);
}

// The first call builds the settings window. A later call reuses it with show then focus. A
// failing show is replied as an error carrying the show's own message.
TEST(CmdOpenSettings, BuildsThenShowsAndFocusesAndReportsFailures) {
  SettingsFixture f;
  EXPECT_EQ(f.call("cmd_open_settings"), std::make_pair(true, Reply(nullptr)));
  ASSERT_NE(f.app.get_window(tray::kSettingsLabel), nullptr);
  f.app.clear_calls();
  EXPECT_EQ(f.call("cmd_open_settings"), std::make_pair(true, Reply(nullptr)));
  EXPECT_THAT(f.app.calls(), ElementsAre("show settings", "focus settings"));
  f.app.fail("show", std::string(tray::kSettingsLabel), "no display");
  EXPECT_EQ(f.call("cmd_open_settings"), std::make_pair(false, Reply("no display")));
}

}  // namespace
}  // namespace sayloom::lib
