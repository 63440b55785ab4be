// A page capturing a new hotkey: cmd_hotkey_capture lets go of both hotkeys
// while a capture button is armed, and every way a capture can end brings
// them back. Also the keys the program sends itself, which are never taken
// as a hotkey.
#include "hotkey_fixture.hpp"

#include "config/config_file.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace sayloom::hotkey {
namespace {

using test_support::kConfigPath;

class HotkeyCapture : public HotkeyFixture {
 protected:
  bool arm(bool armed, const std::string& window = "settings") {
    auto reply = app.invoke("cmd_hotkey_capture", {{"armed", armed}}, window);
    EXPECT_TRUE(advance_until([&] { return reply->settled(); }));
    auto [ok, value] = reply->wait();
    EXPECT_TRUE(value.is_null()) << value.dump();
    return ok;
  }

  static platform::WindowSpec window(const std::string& label) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.page = label + ".html";
    return spec;
  }

  std::set<std::uint32_t> both() const { return {id_of("Control+Space"), id_of("Control+Alt+P")}; }
};

// While armed the combinations are free (a press reaches the focused page,
// not the program); each way of ending the capture takes them back, and they
// work again.
TEST_F(HotkeyCapture, ArmedCaptureFreesBothHotkeysUntilItEnds) {
  enum class End { Disarm, CommitSameHotkey, CloseWindow };
  struct Case {
    const char* name;
    End end;
    const char* reason;
  };
  const Case cases[] = {
      {"the page disarms", End::Disarm, "the capture ended"},
      {"the page commits the same hotkey", End::CommitSameHotkey, "a hotkey was changed"},
      {"its window is closed", End::CloseWindow, "the capture ended"},
  };
  install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(app.build_window(window("settings")).ok());
    const int toggles_before = toggles;
    const int captures_before = captures;
    ASSERT_TRUE(arm(true));
    EXPECT_TRUE(system.registered().empty());
    EXPECT_FALSE(system.press(id_of("Control+Space")));
    EXPECT_FALSE(system.press(id_of("Control+Alt+P")));

    const std::string taken_back = std::string("hotkeys taken back (") + c.reason + ")";
    const std::size_t taken_before = lines(taken_back);
    switch (c.end) {
      case End::Disarm:
        ASSERT_TRUE(arm(false));
        break;
      case End::CommitSameHotkey:
        EXPECT_TRUE(call("cmd_set_selection_hotkey", "Ctrl+Alt+P").first);
        break;
      case End::CloseWindow:
        app.user_close("settings");
        ASSERT_TRUE(advance_until([&] { return system.registered() == both(); }));
        break;
    }
    EXPECT_EQ(system.registered(), both());
    EXPECT_EQ(lines(taken_back), taken_before + 1);
    step(450ms);  // past the press debounce
    ASSERT_TRUE(system.press(id_of("Control+Space")));
    ASSERT_TRUE(system.press(id_of("Control+Alt+P")));
    ASSERT_TRUE(advance_until([&] { return toggles == toggles_before + 1 && captures == captures_before + 1; }));
    step(450ms);
    app.user_close("settings");
  }
  EXPECT_EQ(lines("hotkeys released while a hotkey is entered"), 3u);
}

// A page that stops renewing (hung, crashed, reloaded) gives the hotkeys back
// three seconds after its last request; renewals keep them released.
TEST_F(HotkeyCapture, APauseThatIsNotRenewedRunsOut) {
  install();
  ASSERT_TRUE(arm(true));
  for (int second = 0; second < 5; ++second) {
    step(1000ms);
    ASSERT_TRUE(arm(true));
  }
  EXPECT_TRUE(system.registered().empty());
  EXPECT_EQ(lines("hotkeys released while a hotkey is entered"), 1u);
  step(2900ms);
  EXPECT_TRUE(system.registered().empty());
  ASSERT_TRUE(advance_until([&] { return system.registered() == both(); }));
  EXPECT_EQ(lines("hotkeys taken back (the capture timed out)"), 1u);
  ASSERT_TRUE(system.press(id_of("Control+Space")));
  ASSERT_TRUE(advance_until([&] { return toggles == 1; }));
}

// Another program took a combination while it was free: that hotkey stays
// inactive (logged), the other comes back, and entering it again registers it
// anew.
TEST_F(HotkeyCapture, ACombinationTakenMeanwhileStaysInactive) {
  install();
  ASSERT_TRUE(arm(true));
  system.hold_elsewhere(id_of("Control+Space"));
  ASSERT_TRUE(arm(false));
  EXPECT_EQ(system.registered(), (std::set<std::uint32_t>{id_of("Control+Alt+P")}));
  EXPECT_EQ(lines("hotkey id=524350 could not be taken back (hotkey already registered) — it stays inactive"), 1u);

  system.release_elsewhere(id_of("Control+Space"));
  EXPECT_TRUE(call("cmd_set_hotkey", "Ctrl+Space").first);
  EXPECT_EQ(system.registered(), both());
  EXPECT_EQ(lines("hotkey \"Ctrl+Space\" registered (id=524350)"), 1u);
}

TEST_F(HotkeyCapture, DisarmingWithoutAPauseAndClosingAnotherWindowChangeNothing) {
  install();
  system.clear_calls();
  ASSERT_TRUE(arm(false));
  ASSERT_TRUE(app.build_window(window("onboarding")).ok());
  ASSERT_TRUE(arm(true, "settings"));
  system.clear_calls();
  app.user_close("onboarding");
  step(1000ms);
  EXPECT_TRUE(system.calls().empty());
  EXPECT_TRUE(system.registered().empty());
  EXPECT_EQ(lines("hotkeys taken back (the capture ended)"), 0u);
}

TEST_F(HotkeyCapture, TheFlagIsARequiredBoolean) {
  install();
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"armed", "true"}},
                                     nlohmann::json{{"armed", 1}}}) {
    SCOPED_TRACE(args.dump());
    auto reply = app.invoke("cmd_hotkey_capture", args);
    ASSERT_TRUE(advance_until([&] { return reply->settled(); }));
    auto [ok, value] = reply->wait();
    EXPECT_FALSE(ok);
    EXPECT_THAT(value.get<std::string>(), ::testing::StartsWith("invalid args `armed` for command `cmd_hotkey_capture`: "));
  }
  EXPECT_EQ(system.registered(), both());
}

// The copy and paste keys that the program injects are refused before
// anything changes: grabbed, they would be taken from every application and
// the program's own Ctrl+C or Ctrl+V would fire its hotkey.
TEST_F(HotkeyCapture, KeysTheProgramSendsAreNeverAHotkey) {
  files.put(kConfigPath, "{}");
  install();
  struct Case {
    const char* command;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"cmd_set_selection_hotkey", "Ctrl+C", "register selection: Ctrl+C is a key that Sayloom sends itself"},
      {"cmd_set_selection_hotkey", "control+KeyV", "register selection: Ctrl+V is a key that Sayloom sends itself"},
      {"cmd_set_hotkey", "Ctrl+V", "register: Ctrl+V is a key that Sayloom sends itself"},
      {"cmd_set_hotkey", "Shift+Insert", "register: Shift+Insert is a key that Sayloom sends itself"},
      {"cmd_set_hotkey", "Shift+Ctrl+V", "register: Ctrl+Shift+V is a key that Sayloom sends itself"},
  };
  system.clear_calls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [ok, reply] = call(c.command, c.text);
    EXPECT_FALSE(ok);
    EXPECT_EQ(reply, c.error);
  }
  EXPECT_TRUE(system.calls().empty());
  EXPECT_EQ(hold_key.load(), 0x20);
  EXPECT_EQ(files.content(kConfigPath), std::optional<std::string>("{}"));
  // Near misses are ordinary hotkeys.
  EXPECT_TRUE(call("cmd_set_selection_hotkey", "Ctrl+Shift+C").first);
  EXPECT_TRUE(call("cmd_set_hotkey", "Ctrl+Alt+V").first);
}

}  // namespace
}  // namespace sayloom::hotkey
