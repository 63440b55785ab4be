// The settings page in WebKitGTK with a scripted core.
#include "ui/page_harness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace sayloom::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kPage = "settings";

std::string text(const std::string& id) {
  return pages().eval(kPage, "return document.getElementById('" + id + "').textContent;").get<std::string>();
}

class SettingsPage : public ::testing::Test {
 protected:
  void SetUp() override { pages().reset_core(); }
  // Loads the page and waits until its load sequence has ended.
  void load() {
    pages().open(kPage);
    ASSERT_TRUE(pages().wait_for(kPage, "window.__settingsLoaded !== undefined"));
    pages().eval(kPage, "await window.__settingsLoaded; return true;");
  }
  Json js(const std::string& body) { return pages().eval(kPage, body); }
};

TEST_F(SettingsPage, LoadsInOrderAndFillsEveryControl) {
  Json config = default_config();
  config["language"] = "de";
  config["launch_at_login"] = true;
  config["auto_language"] = true;
  config["send_diagnostics"] = false;
  config["hotkey"] = "Control+Shift+K";
  config["selection_hotkey"] = "Alt+Digit1";
  config["preset"] = "quality";
  config["preferred_mic"] = "USB Mic";
  pages().set_live_config(config);
  pages().script("cmd_list_audio_devices", {Answer::reply(Json::array({"Built-in", "USB Mic"}))});
  pages().script("cmd_get_account", {Answer::reply({{"signed_in", true}, {"email", "a@b.c"}, {"token_preview", "x"}})});
  pages().script("cmd_get_usage", {Answer::reply({{"words_used", 1234}, {"words_limit", 10000}, {"tier", "free"}})});
  load();
  EXPECT_THAT(pages().call_names(kPage), ElementsAre("cmd_app_version", "cmd_get_config", "cmd_list_audio_devices",
                                                     "cmd_get_account", "cmd_get_usage"));
  EXPECT_EQ(text("version"), "v0.2.29");
  EXPECT_EQ(js("return [$('language').value, $('launch').checked, $('auto-language').checked, "
               "$('diagnostics').checked];"),
            Json::parse(R"(["de", true, true, false])"));
  EXPECT_EQ(text("hotkey-btn"), "Control+Shift+K");
  EXPECT_EQ(text("selection-hotkey-btn"), "Alt+Digit1");
  EXPECT_EQ(js("return [...document.querySelectorAll('#preset-seg button.active')].map((b) => b.dataset.preset);"),
            Json::array({"quality"}));
  EXPECT_EQ(js("return [...$('mic').options].map((o) => [o.value, o.text]).concat([$('mic').value]);"),
            Json::parse(R"([["", "System default"], ["Built-in", "Built-in"], ["USB Mic", "USB Mic"], "USB Mic"])"));
  EXPECT_EQ(text("account-email"), "a@b.c");
  EXPECT_EQ(text("usage-text"), "1,234 / 10,000 words");
  EXPECT_EQ(js("return $('usage-bar').style.width;"), "12.34%");
  EXPECT_EQ(js("return [$('btn-signin').classList.contains('hidden'), $('btn-signout').classList.contains('hidden'),"
               " $('usage-card').classList.contains('hidden')];"),
            Json::parse("[true, false, false]"));
}

TEST_F(SettingsPage, AFailingStepEndsTheLoadAndKeepsTheDefaults) {
  struct Case {
    const char* failing;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"cmd_app_version",
       {"cmd_app_version", "cmd_get_config", "cmd_list_audio_devices", "cmd_get_account"}},
      {"cmd_get_config", {"cmd_app_version", "cmd_get_config"}},
      {"cmd_list_audio_devices", {"cmd_app_version", "cmd_get_config", "cmd_list_audio_devices"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    pages().reset_core();
    Json config = default_config();
    config["hotkey"] = "F9";
    pages().set_live_config(config);
    pages().script(c.failing, {Answer::reject("boom")});
    load();
    EXPECT_EQ(pages().call_names(kPage), c.calls);
    const std::string failing = c.failing;
    EXPECT_EQ(text("version"), failing == "cmd_app_version" ? "v…" : "v0.2.29");
    EXPECT_EQ(text("hotkey-btn"), failing == "cmd_get_config" ? "Ctrl+Space" : "F9");
    EXPECT_EQ(text("account-email"), "Not signed in");
    // Still usable: the tabs switch.
    js("document.querySelector('[data-tab=voice]').click(); return true;");
    EXPECT_EQ(js("return $('panel-voice').classList.contains('active');"), true);
  }
}

TEST_F(SettingsPage, SavesAreQueuedAndEachReadsTheLiveRecord) {
  load();
  pages().clear_calls();
  // Every read of the record waits for the test: two changes in quick
  // succession must still not read the same record.
  pages().script("cmd_get_config", {Answer::hold()});
  js("$('launch').click(); $('language').value = 'fr'; $('language').dispatchEvent(new Event('change')); return true;");
  ASSERT_TRUE(pages().settle_held("cmd_get_config", true, pages().live_config()));
  // The second read comes only after the first save was written.
  ASSERT_TRUE(pages().wait_calls("cmd_set_config", 1));
  ASSERT_TRUE(pages().settle_held("cmd_get_config", true, pages().live_config()));
  ASSERT_TRUE(pages().wait_calls("cmd_set_config", 2));
  EXPECT_THAT(pages().call_names(kPage),
              ElementsAre("cmd_get_config", "cmd_set_config", "cmd_get_config", "cmd_set_config"));
  EXPECT_EQ(pages().live_config()["launch_at_login"], true);
  EXPECT_EQ(pages().live_config()["language"], "fr");
}

TEST_F(SettingsPage, AFailedSaveLeavesTheControlAndTheNextSaveWorks) {
  load();
  pages().script("cmd_set_config", {Answer::reject("write config"), Answer::reply(nullptr)});
  js("$('diagnostics').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_set_config", 1));
  EXPECT_EQ(js("return $('diagnostics').checked;"), false);
  pages().script("cmd_set_config", {});  // back to the live record
  js("document.querySelector('[data-preset=fast]').click(); return true;");
  EXPECT_EQ(js("return document.querySelector('[data-preset=fast]').classList.contains('active');"), true);
  EXPECT_TRUE(pages().wait_live("preset", "fast"));
}

}  // namespace
}  // namespace sayloom::test_support
