// Changing a hotkey at run time: cmd_set_hotkey and cmd_set_selection_hotkey
// through the dispatcher, the hotkey thread and the fake manager.
#include "hotkey_fixture.hpp"

#include "config/config_file.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace sayloom::hotkey {
namespace {

using test_support::kConfigPath;

// The exact text of the config file before each test; config_untouched compares the file against
// this string, so any rewrite counts as a change, even one that holds equal JSON.
constexpr const char* kStoredConfig = "{\"stored\": \"before\"}";

// Seeds a config file under kConfigPath and adds two readers of it, so each test can check what a
// command wrote back to disk.
class HotkeyCommands : public HotkeyFixture {
 protected:
  void SetUp() override {
    HotkeyFixture::SetUp();
    // Runs after the base SetUp so the app state already exists, and seeds the file before any
    // command runs.
    files.put(kConfigPath, kStoredConfig);
  }

  // A missing file parses as the text "null" instead of failing inside value().
  nlohmann::json stored() const { return nlohmann::json::parse(files.content(kConfigPath).value_or("null")); }
  // True only when the file exists and holds exactly kStoredConfig; a missing file gives an empty
  // optional, which compares unequal.
  bool config_untouched() const { return files.content(kConfigPath) == std::optional<std::string>(kStoredConfig); }
};

// After install, Control+Space and Control+Alt+P are registered. Setting the dictation hotkey must
// swap only the first registration, move hold_key, write the file, emit one event and update the
// in-memory config.
TEST_F(HotkeyCommands, ANewHotkeyIsRegisteredStoredAndAnnounced) {
  install();
  auto [ok, reply] = call("cmd_set_hotkey", "Control+Shift+D");
  ASSERT_TRUE(ok) << reply.dump();
  EXPECT_TRUE(reply.is_null());
  EXPECT_EQ(system.registered(), (std::set<std::uint32_t>{id_of("Control+Shift+D"), id_of("Control+Alt+P")}));
  // hold_key follows the key of the new combination, which a hold on that key then watches for
  // push-to-talk.
  EXPECT_EQ(hold_key.load(), 0x44);
  EXPECT_EQ(stored()["hotkey"], "Control+Shift+D");
  // One event per successful set; the selection command below raises the count to 2.
  EXPECT_EQ(config_changed_events(), 1);
  EXPECT_EQ(app.state<state::AppState>().config->lock_blocking()->hotkey, "Control+Shift+D");

  std::tie(ok, reply) = call("cmd_set_selection_hotkey", "alt+shift+k");
  ASSERT_TRUE(ok) << reply.dump();
  EXPECT_EQ(stored()["selection_hotkey"], "alt+shift+k");  // as received, not normalised
  EXPECT_EQ(config_changed_events(), 2);
  EXPECT_EQ(lines("selection hotkey \"alt+shift+k\" registered (id=" + std::to_string(id_of("alt+shift+k")) + ")"), 1u);
  // The old selection combination is free; the new one is the selection hotkey.
  EXPECT_FALSE(system.registered().contains(id_of("Control+Alt+P")));
  // A press of the new combination must reach the selection task and not the dictation toggle,
  // which shows the new id was routed to the right handler.
  ASSERT_TRUE(system.press(id_of("alt+shift+k")));
  // advance_until moves virtual time in 5 ms steps, so the press is handled on a later pass of the
  // loop.
  ASSERT_TRUE(advance_until([&] { return captures == 1; }));
  EXPECT_EQ(toggles, 0);
}

// The same combination written another way keeps the registration as it is;
// the text is stored all the same.
TEST_F(HotkeyCommands, TheActiveHotkeyWrittenAnotherWayIsNotRegisteredAgain) {
  install();
  // Forgets the register calls made during install, so the empty check below sees only what the
  // command did.
  system.clear_calls();
  auto [ok, reply] = call("cmd_set_hotkey", "ctrl+space");
  ASSERT_TRUE(ok) << reply.dump();
  // ctrl+space and the installed Control+Space give the same id, so the thread logs this line and
  // calls the manager not at all.
  EXPECT_EQ(lines("hotkey \"ctrl+space\" already active — skipping re-register"), 1u);
  EXPECT_TRUE(system.calls().empty());
  EXPECT_EQ(stored()["hotkey"], "ctrl+space");
  // The new text still counts as a change: the file is written and the event is raised without a
  // re-register.
  EXPECT_EQ(config_changed_events(), 1);
}

// A combination another program holds: the previous binding comes back
// (push-to-talk too), the page gets the error, and config.json keeps the
// text of the binding that is live. The same for the selection hotkey.
TEST_F(HotkeyCommands, ARefusedChangeRestoresThePreviousBindingAndStoresNothing) {
  install();
  // hold_elsewhere marks the id as taken by another program, so registering it fails with "hotkey
  // already registered".
  system.hold_elsewhere(id_of("Control+F5"));
  auto [ok, reply] = call("cmd_set_hotkey", "Control+F5");
  EXPECT_FALSE(ok);
  // The reply puts the step name before the manager error; the log lines add the text and the
  // outcome of the restore.
  EXPECT_EQ(reply, "register: hotkey already registered");
  EXPECT_EQ(lines("register \"Control+F5\" failed (hotkey already registered); restored previous binding"), 1u);
  EXPECT_EQ(lines("set hotkey \"Control+F5\": register: hotkey already registered"), 1u);
  // hold_key is back to the value install gave it.
  EXPECT_EQ(hold_key.load(), 0x20);

  system.hold_elsewhere(id_of("Control+Alt+S"));
  std::tie(ok, reply) = call("cmd_set_selection_hotkey", "Control+Alt+S");
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, "register selection: hotkey already registered");
  EXPECT_EQ(lines("register selection \"Control+Alt+S\" failed (hotkey already registered); restored previous binding"),
            1u);
  EXPECT_EQ(lines("set selection hotkey \"Control+Alt+S\": register selection: hotkey already registered"), 1u);

  // After both refusals, the two installed ids are registered again.
  EXPECT_EQ(system.registered(), (std::set<std::uint32_t>{id_of("Control+Space"), id_of("Control+Alt+P")}));
  EXPECT_TRUE(config_untouched());
  EXPECT_EQ(config_changed_events(), 0);
  auto config = app.state<state::AppState>().config->lock_blocking();
  EXPECT_EQ(config->hotkey, "Control+Space");
  EXPECT_EQ(config->selection_hotkey, "Control+Alt+P");
  // The lock is released before virtual time runs on below, so it is not held while the thread
  // handles the press.
  config.unlock();
  // The restored selection hotkey is still the selection hotkey.
  ASSERT_TRUE(system.press(id_of("Control+Alt+P")));
  ASSERT_TRUE(advance_until([&] { return captures == 1; }));
}

// When the previous binding cannot come back either, no hotkey is left.
TEST_F(HotkeyCommands, ARefusedChangeWhoseRestoreFailsLeavesNoHotkey) {
  install();
  system.fail_unregister("vanished");
  // Both the new and the old dictation combination are held elsewhere, so neither the change nor
  // the restore can register.
  system.hold_elsewhere(id_of("Control+F5"));
  system.hold_elsewhere(id_of("Control+Space"));  // taken while it was free
  auto [ok, reply] = call("cmd_set_hotkey", "Control+F5");
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, "register: hotkey already registered");
  EXPECT_EQ(lines("register \"Control+F5\" failed (hotkey already registered); restore also failed (hotkey already "
                  "registered) — no hotkey active"),
            1u);
  // Only the selection hotkey is left; the dictation slot is empty.
  EXPECT_EQ(system.registered(), (std::set<std::uint32_t>{id_of("Control+Alt+P")}));

  system.hold_elsewhere(id_of("Control+Alt+S"));
  // Taking the current selection combination as well makes its restore fail too, which leaves
  // nothing registered.
  system.hold_elsewhere(id_of("Control+Alt+P"));
  std::tie(ok, reply) = call("cmd_set_selection_hotkey", "Control+Alt+S");
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, "register selection: hotkey already registered");
  EXPECT_EQ(lines("register selection \"Control+Alt+S\" failed (hotkey already registered); restore also failed "
                  "(hotkey already registered) — no selection hotkey active"),
            1u);
  EXPECT_TRUE(system.registered().empty());
  // Even with no hotkey live, the stored texts are not rewritten.
  EXPECT_TRUE(config_untouched());
  EXPECT_EQ(config_changed_events(), 0);
}

// Each text fails to parse before the manager is reached. The reply is the parse error, and the
// log line puts the command's wording before it.
TEST_F(HotkeyCommands, ATextThatDoesNotParseChangesNothing) {
  install();
  system.clear_calls();
  struct Case {
    const char* command;
    const char* text;
    const char* error;
    const char* warning;
  };
  const Case cases[] = {
      {"cmd_set_hotkey", "Control+Esc", "unknown key \"Esc\"", "set hotkey \"Control+Esc\": unknown key \"Esc\""},
      {"cmd_set_hotkey", "Control+Alt", "missing key code in \"Control+Alt\"",
       "set hotkey \"Control+Alt\": missing key code in \"Control+Alt\""},
      {"cmd_set_selection_hotkey", "Control+1", "unknown key \"1\"",
       "set selection hotkey \"Control+1\": unknown key \"1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [ok, reply] = call(c.command, c.text);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply, c.error);
    EXPECT_EQ(lines(c.warning), 1u);
  }
  // Not one register or unregister call was made for any case, and hold_key keeps the value
  // install gave it.
  EXPECT_TRUE(system.calls().empty());
  EXPECT_EQ(hold_key.load(), 0x20);
  EXPECT_TRUE(config_untouched());
  EXPECT_EQ(config_changed_events(), 0);
}

TEST_F(HotkeyCommands, CommandsAfterTheThreadEndedFailAndStoreNothing) {
  // The fake manager cannot be created, so the thread ends right after it starts, although install
  // itself succeeds.
  system.fail_create("no display");
  ASSERT_TRUE(install_hotkey_thread(app, deps()).ok());
  auto shared = hotkey_thread_shared(app);
  ASSERT_TRUE(eventually([&] { return !shared->thread_running.load(); }));
  for (const char* command : {"cmd_set_hotkey", "cmd_set_selection_hotkey"}) {
    auto [ok, reply] = call(command, "Control+Shift+D");
    EXPECT_FALSE(ok);
    // The request goes over a channel that the ended thread has closed, and the reply names the
    // send step.
    EXPECT_EQ(reply, "send to hotkey thread: sending on a closed channel") << command;
  }
  EXPECT_TRUE(config_untouched());
  EXPECT_EQ(config_changed_events(), 0);
}

TEST_F(HotkeyCommands, CommandsBeforeInstallFail) {
  // With no thread installed, each command fails with a fixed message and nothing is stored.
  for (const char* command : {"cmd_set_hotkey", "cmd_set_selection_hotkey"}) {
    auto [ok, reply] = call(command, "Control+Shift+D");
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply, "hotkey thread not installed") << command;
  }
  EXPECT_TRUE(config_untouched());
}

TEST_F(HotkeyCommands, AMissingAcceleratorIsAnInvalidArgument) {
  install();
  // An object with no accelerator member is sent; only the name of the missing argument is checked
  // in the error.
  auto reply = app.invoke("cmd_set_hotkey", nlohmann::json::object());
  // The reply settles only while virtual time moves, as it does in call.
  ASSERT_TRUE(advance_until([&] { return reply->settled(); }));
  auto [ok, value] = reply->wait();
  EXPECT_FALSE(ok);
  EXPECT_THAT(value.dump(), ::testing::HasSubstr("accelerator"));
}

}  // namespace
}  // namespace sayloom::hotkey
