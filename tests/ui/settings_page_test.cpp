// The settings page in WebKitGTK with a scripted core.
#include "ui/page_harness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

namespace sayloom::test_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Label of the window every test in this file drives.
const std::string kPage = "settings";

// get<std::string> throws when eval yields null (for example, a missing element), which ends the
// test with an exception instead of comparing an empty string.
std::string text(const std::string& id) {
  return pages().eval(kPage, "return document.getElementById('" + id + "').textContent;").get<std::string>();
}

class SettingsPage : public ::testing::Test {
 protected:
  // Each test starts from a fresh core, so scripts, held calls and recorded calls from the
  // previous test never leak in; the window itself is reused and only its page is reloaded.
  void SetUp() override { pages().reset_core(); }
  // Loads the page and waits until its load sequence has ended.
  void load() {
    pages().open(kPage);
    // The promise has to exist before it can be awaited: awaiting undefined would return at once
    // and the test would read half-loaded controls.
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
  // The exact order proves that the load runs its steps one after another: version, record, device
  // list, account, usage.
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
  // The select starts with a "System default" entry whose value is empty, followed by one option
  // per listed device; its value is the stored preferred_mic.
  EXPECT_EQ(js("return [...$('mic').options].map((o) => [o.value, o.text]).concat([$('mic').value]);"),
            Json::parse(R"([["", "System default"], ["Built-in", "Built-in"], ["USB Mic", "USB Mic"], "USB Mic"])"));
  EXPECT_EQ(text("account-email"), "a@b.c");
  EXPECT_EQ(text("usage-text"), "1,234 / 10,000 words");
  // 1234 of 10000 words gives a bar 12.34% wide; the text uses thousands separators.
  EXPECT_EQ(js("return $('usage-bar').style.width;"), "12.34%");
  // Signed in: the sign-in button is hidden, while sign-out and the usage card are shown.
  EXPECT_EQ(js("return [$('btn-signin').classList.contains('hidden'), $('btn-signout').classList.contains('hidden'),"
               " $('usage-card').classList.contains('hidden')];"),
            Json::parse("[true, false, false]"));
}

TEST_F(SettingsPage, AFailingStepEndsTheLoadAndKeepsTheDefaults) {
  struct Case {
    const char* failing;
    std::vector<std::string> calls;
  };
  // A failed version read still lets record, devices and account follow, but no usage read; a
  // failed record read or device list ends the load right after itself.
  const std::vector<Case> cases = {
      {"cmd_app_version",
       {"cmd_app_version", "cmd_get_config", "cmd_list_audio_devices", "cmd_get_account"}},
      {"cmd_get_config", {"cmd_app_version", "cmd_get_config"}},
      {"cmd_list_audio_devices", {"cmd_app_version", "cmd_get_config", "cmd_list_audio_devices"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // The reset happens per case because the fixture's SetUp runs only once for the whole loop.
    pages().reset_core();
    Json config = default_config();
    config["hotkey"] = "F9";
    pages().set_live_config(config);
    pages().script(c.failing, {Answer::reject("boom")});
    load();
    EXPECT_EQ(pages().call_names(kPage), c.calls);
    const std::string failing = c.failing;
    // Only a failed version read leaves the placeholder "v…", and only a failed record read leaves
    // the page's built-in hotkey text instead of the scripted "F9".
    EXPECT_EQ(text("version"), failing == "cmd_app_version" ? "v…" : "v0.2.29");
    EXPECT_EQ(text("hotkey-btn"), failing == "cmd_get_config" ? "Ctrl+Space" : "F9");
    EXPECT_EQ(text("account-email"), "Not signed in");
    // Still usable: the tabs switch.
    js("document.querySelector('[data-tab=voice]').click(); return true;");
    // A tab switch after a shortened load shows that the page's handlers were attached anyway.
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
  // The first read is settled with the record as it is now; its save writes one of the two
  // changes.
  ASSERT_TRUE(pages().settle_held("cmd_get_config", true, pages().live_config()));
  // The second read comes only after the first save was written.
  ASSERT_TRUE(pages().wait_calls("cmd_set_config", 1));
  // This second read is settled only after the first set call was recorded, so the record it gets
  // already has the first change, and the final record holds both.
  ASSERT_TRUE(pages().settle_held("cmd_get_config", true, pages().live_config()));
  ASSERT_TRUE(pages().wait_calls("cmd_set_config", 2));
  EXPECT_THAT(pages().call_names(kPage),
              ElementsAre("cmd_get_config", "cmd_set_config", "cmd_get_config", "cmd_set_config"));
  EXPECT_EQ(pages().live_config()["launch_at_login"], true);
  EXPECT_EQ(pages().live_config()["language"], "fr");
}

TEST_F(SettingsPage, AFailedSaveLeavesTheControlAndTheNextSaveWorks) {
  load();
  // The first save is refused, and any later save gets a null reply without touching the record.
  pages().script("cmd_set_config", {Answer::reject("write config"), Answer::reply(nullptr)});
  js("$('diagnostics').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_set_config", 1));
  // After the refused save the checkbox keeps the state the click gave it; the page does not
  // revert it.
  EXPECT_EQ(js("return $('diagnostics').checked;"), false);
  // Without this, the reply(nullptr) answer would stay as the last answer and the preset change
  // would never reach the record that wait_live reads.
  pages().script("cmd_set_config", {});  // back to the live record
  js("document.querySelector('[data-preset=fast]').click(); return true;");
  // The preset button is marked active at once, before its save finishes.
  EXPECT_EQ(js("return document.querySelector('[data-preset=fast]').classList.contains('active');"), true);
  EXPECT_TRUE(pages().wait_live("preset", "fast"));
}


TEST_F(SettingsPage, HotkeyCaptureFromRealKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    const char* text;
    bool committed;
  };
  // Each case arms the main capture button, sends real key steps and waits for the shown text.
  // Committed cases must send cmd_set_hotkey with that text and disarm; the others must stay armed
  // and send nothing. The "wait900" steps keep the modifier down until it auto-repeats.
  const std::vector<Case> cases = {
      {"ctrl_then_space", {"+Control_L", "space", "-Control_L"}, "Ctrl+Space", true},
      {"shift_a", {"+Shift_L", "a", "-Shift_L"}, "Shift+A", true},
      {"f8_alone", {"F8"}, "F8", true},
      {"escape_alone", {"Escape"}, "Escape", true},
      {"ctrl_alt_digit", {"+Control_L", "+Alt_L", "1", "-Alt_L", "-Control_L"}, "Ctrl+Alt+Digit1", true},
      {"ctrl_and_alt_held", {"+Control_L", "+Alt_L"}, "Ctrl+Alt+… (now press a key)", false},
      {"ctrl_held_until_it_repeats", {"+Control_L", "wait900"}, "Ctrl+… (now press a key)", false},
      // WebKitGTK names the Super key "Super"/"OSLeft" and never sets metaKey.
      {"super_held", {"+Super_L"}, "Super+… (now press a key)", false},
      {"super_held_until_it_repeats", {"+Super_R", "wait900"}, "Super+… (now press a key)", false},
      {"ctrl_then_super", {"+Control_L", "+Super_L"}, "Ctrl+Super+… (now press a key)", false},
      {"super_e", {"+Super_L", "e", "-Super_L"}, "Super+E", true},
      {"ctrl_shift_right_super_f5", {"+Control_L", "+Shift_L", "+Super_R", "F5", "-Super_R", "-Shift_L", "-Control_L"},
       "Ctrl+Shift+Super+F5", true},
      {"super_released_then_e", {"Super_L", "e"}, "E", true},
      // The F13-F24 positions, which the usual keymap gives other symbols.
      {"f13_position", {"#191"}, "F13", true},
      {"f17_position_with_ctrl", {"+Control_L", "#195", "-Control_L"}, "Ctrl+F17", true},
      {"f19_position_without_symbol", {"#197"}, "F19", true},
      {"f24_position_without_symbol", {"#202"}, "F24", true},
      // The other XF86Tools key. (Function-key symbols that no key carries are
      // left out: xdotool maps them onto a spare key for one press and maps it
      // back, a race with the page reading the key.)
      {"tools_key", {"xdotool key ctrl+XF86Tools"}, "Ctrl+F13", true},
  };
  // Focus is needed because the key steps are real X events, which go to the focused window only.
  load();
  pages().focus(kPage);
  js("document.querySelector('[data-tab=hotkey]').click(); return true;");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls are cleared per case, so index 0 of cmd_set_hotkey is this case's commit.
    pages().clear_calls();
    js("$('hotkey-btn').click(); return true;");
    // Arming is checked fatally: keys sent to an unarmed button would be ignored, and every later
    // check of this case would be meaningless.
    ASSERT_EQ(text("hotkey-btn"), "Press a key…");
    pages().keys(c.keys);
    // Json(...).dump() turns the expected text into a quoted and escaped JS string literal,
    // including the ellipsis character.
    ASSERT_TRUE(pages().wait_for(kPage, std::string("$('hotkey-btn').textContent === ") + Json(c.text).dump()));
    if (c.committed) {
      ASSERT_TRUE(pages().wait_calls("cmd_set_hotkey", 1));
      EXPECT_EQ(pages().calls("cmd_set_hotkey")[0].args, Json({{"accelerator", c.text}}));
      EXPECT_EQ(js("return $('hotkey-btn').classList.contains('armed');"), false);
    } else {
      EXPECT_EQ(js("return $('hotkey-btn').classList.contains('armed');"), true);
      // Releases every modifier that the uncommitted cases press, so none is still down when the
      // next case starts.
      pages().keys({"-Alt_L", "-Control_L", "-Super_L", "-Super_R"});
      js("$('hotkey-btn').click(); return true;");  // disarm: back to the last text
      EXPECT_TRUE(pages().calls("cmd_set_hotkey").empty());
    }
  }
  // After the loop the button shows the last committed text, "Ctrl+F13" from the tools key case.
  EXPECT_EQ(text("hotkey-btn"), "Ctrl+F13");
}

TEST_F(SettingsPage, HotkeyButtonsDisarmSwitchAndShowFailures) {
  load();
  pages().focus(kPage);
  // Clicking the second button while the first one is armed moves the capture: the first button
  // goes back to its stored text and the second one arms.
  js("$('hotkey-btn').click(); return true;");
  js("$('selection-hotkey-btn').click(); return true;");
  EXPECT_EQ(text("hotkey-btn"), "Control+Space");
  EXPECT_EQ(text("selection-hotkey-btn"), "Press a key…");
  // Clicking the armed button again disarms it and restores the stored hotkey, after which no
  // capture button is armed.
  js("$('selection-hotkey-btn').click(); return true;");
  EXPECT_EQ(text("selection-hotkey-btn"), "Control+Alt+P");
  EXPECT_EQ(js("return document.querySelectorAll('.capture.armed').length;"), 0);

  // The refusal makes the commit fail; the button shows "Failed: " followed by the rejection text.
  pages().script("cmd_set_selection_hotkey", {Answer::reject("hotkey already registered")});
  js("$('selection-hotkey-btn').click(); return true;");
  pages().keys({"F8"});
  ASSERT_TRUE(pages().wait_for(kPage, "$('selection-hotkey-btn').textContent === 'Failed: hotkey already registered'"));
  // The time the failure text was seen is stored in the page, so the delay of the revert can be
  // measured there.
  js("window.__failedAt = Date.now(); return true;");
  EXPECT_EQ(pages().calls("cmd_set_selection_hotkey")[0].args, Json({{"accelerator", "F8"}}));
  // The refused text is not the hotkey: the button goes back to the one that
  // is active, by itself after a while and at once when a capture ends.
  ASSERT_TRUE(pages().wait_for(kPage, "$('selection-hotkey-btn').textContent === 'Control+Alt+P'"));
  // The revert came no sooner than 3 seconds after the failure text appeared.
  EXPECT_EQ(js("return Date.now() - window.__failedAt >= 3000;"), true);
  // Arming and then disarming ends a capture, which also shows the active hotkey at once.
  js("$('selection-hotkey-btn').click(); $('selection-hotkey-btn').click(); return true;");
  EXPECT_EQ(text("selection-hotkey-btn"), "Control+Alt+P");
  // The active hotkey is the stored one, also when the page thought otherwise
  // (another change landed meanwhile).
  Json config = pages().live_config();
  // The record is changed behind the page's back; after the next failure the button must revert to
  // this stored value, not to what the page last showed.
  config["selection_hotkey"] = "Alt+Digit2";
  pages().set_live_config(config);
  js("$('selection-hotkey-btn').click(); return true;");
  pages().keys({"F7"});
  ASSERT_TRUE(pages().wait_for(kPage, "$('selection-hotkey-btn').textContent.startsWith('Failed: ')"));
  // selectionCapture is a page global; its last field has to pick up the stored value before the
  // capture is ended.
  ASSERT_TRUE(pages().wait_for(kPage, "selectionCapture.last === 'Alt+Digit2'"));
  js("$('selection-hotkey-btn').click(); $('selection-hotkey-btn').click(); return true;");
  EXPECT_EQ(text("selection-hotkey-btn"), "Alt+Digit2");
  // Keys while nothing is armed do nothing.
  pages().keys({"F9"});
  EXPECT_TRUE(pages().calls("cmd_set_hotkey").empty());
}

// The program's hotkeys are grabbed for the whole desktop: while a capture
// button is armed and the window has the focus, the page asks the core to let
// go of them and renews that every second; the capture's end and the loss of
// the focus give them back, and the focus coming back asks again.
TEST_F(SettingsPage, AnArmedCaptureHoldsTheProgramsHotkeysBackWhileFocused) {
  // Collects, in call order, the armed argument of every cmd_hotkey_capture call; a call without
  // that argument contributes null.
  const auto flags = [] {
    std::vector<Json> out;
    for (const PageCall& c : pages().calls("cmd_hotkey_capture")) out.push_back(c.args.value("armed", Json()));
    return out;
  };
  // Waits (generously) until the last request is `armed`.
  const auto last_is = [&](bool armed) {
    // 500 polls at 20 ms give about 10 seconds.
    for (int i = 0; i < 500; ++i) {
      const std::vector<Json> sent = flags();
      if (!sent.empty() && sent.back() == Json(armed)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  load();
  pages().focus(kPage);
  ASSERT_TRUE(pages().wait_for(kPage, "document.hasFocus()"));
  pages().clear_calls();
  js("$('hotkey-btn').click(); $('selection-hotkey-btn').click(); return true;");
  // Three calls are the initial request plus two renewals, so this wait lasts roughly two renewal
  // periods.
  ASSERT_TRUE(pages().wait_calls("cmd_hotkey_capture", 3));  // the request and two renewals
  // All true: moving the capture from one button to the other sent no release in between.
  EXPECT_THAT(flags(), ::testing::Each(Json(true)));  // moving the capture gave nothing back

  // Another window takes the focus: the hotkeys come back; the button stays armed.
  pages().open("onboarding");
  // Opening another window is not enough on its own; focusing it takes the focus away from the
  // settings page.
  pages().focus("onboarding");
  ASSERT_TRUE(pages().wait_for(kPage, "!document.hasFocus()"));
  ASSERT_TRUE(last_is(false));
  std::vector<Json> sent = flags();
  EXPECT_EQ(js("return $('selection-hotkey-btn').classList.contains('armed');"), true);
  // 1.5 s without focus is longer than one renewal period, so a renewal would have been recorded.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(flags().size(), sent.size());  // no renewal without the focus

  pages().clear_calls();
  pages().focus(kPage);
  // Regaining the focus sends a fresh request at once, without waiting for the next renewal tick.
  ASSERT_TRUE(pages().wait_calls("cmd_hotkey_capture", 1));
  EXPECT_EQ(flags().front(), Json(true));
  // The capture commits: the hotkeys come back and the change is sent.
  pages().keys({"F8"});
  ASSERT_TRUE(pages().wait_calls("cmd_set_selection_hotkey", 1));
  // After the commit the last request is a release, and the wait that follows shows that nothing
  // comes after it.
  ASSERT_TRUE(last_is(false));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // no renewal after it
  sent = flags();
  EXPECT_EQ(sent.back(), Json(false));
  // Since calls were cleared when the focus came back, exactly one release may appear: the one
  // from the commit.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), Json(false)), 1);
  EXPECT_EQ(text("selection-hotkey-btn"), "F8");
}

// The bridge reads a page's message as it was written: a key given twice
// inside the arguments reaches the dispatcher noted (which refuses that
// argument); one given twice in the message itself is a malformed message.
TEST_F(SettingsPage, TheBridgeNotesKeysGivenTwice) {
  load();
  pages().clear_calls();
  // postMessage is called directly, bypassing the page's invoke helper, so hand-written JSON with
  // duplicate keys reaches the shell exactly as typed.
  const std::string post = "const text = await window.webkit.messageHandlers.sayloom.postMessage(";
  js(post + R"('{"kind":"invoke","command":"cmd_set_config","args":{"newConfig":{"preset":"fast","preset":"quality"}}}');)" +
     "return text;");
  auto calls = pages().calls("cmd_set_config");
  ASSERT_EQ(calls.size(), 1u);
  // Of the duplicated values the later one ("quality") is the value dispatched, and the path
  // newConfig → preset is listed as repeated.
  EXPECT_EQ(calls[0].args, Json::parse(R"({"newConfig":{"preset":"quality"}})"));
  EXPECT_EQ(calls[0].repeated_keys, (std::vector<std::vector<std::string>>{{"newConfig", "preset"}}));
  // A key repeated at the top level of the message makes the reply an error object, and no call is
  // recorded.
  EXPECT_EQ(js(post + R"('{"kind":"invoke","command":"cmd_get_config","args":{},"args":{}}'); return JSON.parse(text);)"),
            Json::parse(R"({"ok":false,"value":"malformed bridge message"})"));
  EXPECT_TRUE(pages().calls("cmd_get_config").empty());
}

TEST_F(SettingsPage, TranslateSlots) {
  Json config = default_config();
  config["translate_languages"] = Json::array({"DE", "fr"});
  config["translate_target_language"] = "de";
  pages().set_live_config(config);
  load();
  // The stored upper-case "DE" is shown as "de"; the third slot, with no language stored, shows
  // the "— none —" entry with an empty value.
  EXPECT_EQ(js("return [0, 1, 2].map((i) => { const s = $('xlate-' + i); return [s.value, s.options[s.selectedIndex].text]; });"),
            Json::parse(R"([["de", "German"], ["fr", "French"], ["", "— none —"]])"));
  EXPECT_EQ(js("return [$('xlate-0').options.length, $('xlate-1').options.length];"), Json::parse("[28, 29]"));
  js("$('xlate-2').value = 'ja'; $('xlate-2').dispatchEvent(new Event('change')); return true;");
  // Filling the third slot saves all three languages in slot order; the target language is left as
  // it was.
  ASSERT_TRUE(pages().wait_live("translate_languages", Json::array({"de", "fr", "ja"})));
  EXPECT_EQ(pages().live_config()["translate_target_language"], "de");
  // The same language twice is saved once; "— none —" drops out.
  js("$('xlate-1').value = 'de'; $('xlate-1').dispatchEvent(new Event('change'));"
     "$('xlate-2').value = ''; $('xlate-2').dispatchEvent(new Event('change')); return true;");
  ASSERT_TRUE(pages().wait_live("translate_languages", Json::array({"de"})));
  // Unknown and empty setups show English.
  config["translate_languages"] = Json::array();
  config["translate_target_language"] = "";
  pages().set_live_config(config);
  load();
  // With no languages stored, the first slot shows English and the second stays empty.
  EXPECT_EQ(js("return [$('xlate-0').value, $('xlate-1').value];"), Json::parse(R"(["en", ""])"));
  config["translate_languages"] = Json::array({"xx", "ko", "it", "sv"});
  pages().set_live_config(config);
  load();
  // The unknown "xx" is shown as English; the fourth stored entry falls outside the three slots.
  EXPECT_EQ(js("return [0, 1, 2].map((i) => $('xlate-' + i).value);"), Json::parse(R"(["en", "ko", "it"])"));
}

TEST_F(SettingsPage, UsageCard) {
  struct Case {
    Json usage;
    const char* text;
    const char* bar;
    const char* tier;
  };
  // A limit of 0 or null shows "∞" with an empty bar, use above the limit caps the bar at 100%,
  // and a null tier shows the free tier; 2500 of 10000 gives 25%.
  const std::vector<Case> cases = {
      {{{"words_used", 0}, {"words_limit", 0}, {"tier", "free"}}, "0 / ∞ words", "0%", "Free tier"},
      {{{"words_used", 42}, {"words_limit", nullptr}, {"tier", "pro"}}, "42 / ∞ words", "0%", "Pro · unlimited"},
      {{{"words_used", 15000}, {"words_limit", 10000}, {"tier", "free"}}, "15,000 / 10,000 words", "100%", "Free tier"},
      {{{"words_used", 2500}, {"words_limit", 10000}, {"tier", nullptr}}, "2,500 / 10,000 words", "25%", "Free tier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case reloads with only the usage reply changed; a null e-mail shows "(signed in)".
    pages().reset_core();
    pages().script("cmd_get_account", {Answer::reply({{"signed_in", true}, {"email", nullptr}, {"token_preview", "t"}})});
    pages().script("cmd_get_usage", {Answer::reply(c.usage)});
    load();
    EXPECT_EQ(text("account-email"), "(signed in)");
    EXPECT_EQ(text("usage-text"), c.text);
    EXPECT_EQ(js("return $('usage-bar').style.width;"), c.bar);
    EXPECT_EQ(text("usage-tier"), c.tier);
  }
  // A null reply or a failure leaves the card as it was.
  for (const Answer& a : {Answer::reply(nullptr), Answer::reject("HTTP 500")}) {
    pages().reset_core();
    pages().script("cmd_get_account", {Answer::reply({{"signed_in", true}, {"email", "x@y.z"}, {"token_preview", "t"}})});
    pages().script("cmd_get_usage", {a});
    load();
    EXPECT_EQ(text("usage-text"), "0 / ∞ words");
  }
}

TEST_F(SettingsPage, AccountEventsSignOutPortalAndLinks) {
  load();
  EXPECT_EQ(text("account-email"), "Not signed in");
  EXPECT_EQ(js("return $('usage-card').classList.contains('hidden');"), true);
  // Signing in elsewhere: the event refreshes the card. The e-mail is text.
  const std::string email = "<b id=\"inj\">x</b>&amp;\"q\"@example.com";
  pages().script("cmd_get_account", {Answer::reply({{"signed_in", true}, {"email", email}, {"token_preview", "t"}})});
  pages().script("cmd_get_usage", {Answer::reply({{"words_used", 7}, {"words_limit", 100}, {"tier", "free"}})});
  pages().emit("account-changed", nullptr);
  ASSERT_TRUE(pages().wait_for(kPage, "$('usage-text').textContent === '7 / 100 words'"));
  EXPECT_EQ(text("account-email"), email);
  EXPECT_EQ(js("return document.getElementById('inj');"), nullptr);

  // A refused sign-out leaves the card signed in with the same address.
  pages().script("cmd_sign_out", {Answer::reject("delete token: locked")});
  js("$('btn-signout').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_sign_out", 1));
  EXPECT_EQ(text("account-email"), email);

  pages().script("cmd_open_billing_portal", {Answer::reject("not_signed_in")});
  js("$('btn-portal').click(); return true;");
  // A refused portal opens nothing and briefly shows a fallback text on the button, which then
  // reverts by itself.
  ASSERT_TRUE(pages().wait_for(kPage, "$('btn-portal').textContent === 'Could not open — try Dashboard'"));
  ASSERT_TRUE(pages().wait_for(kPage, "$('btn-portal').textContent === 'Manage subscription'"));

  pages().script("cmd_sign_out", {Answer::reply(nullptr)});
  js("$('btn-signout').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "$('account-email').textContent === 'Not signed in'"));
  // After a sign-out the sign-in and dashboard buttons show and the usage card hides.
  EXPECT_EQ(js("return [$('btn-signin').classList.contains('hidden'), $('usage-card').classList.contains('hidden'),"
               " $('btn-dashboard').classList.contains('hidden')];"),
            Json::parse("[false, true, false]"));

  EXPECT_EQ(js("return ['link-site', 'link-dashboard', 'link-privacy', 'link-licenses'].map((id) => $(id).href);"),
            Json::parse(R"(["https://sayloom.invalid/", "https://sayloom.invalid/dashboard",
                            "https://sayloom.invalid/privacy", "https://sayloom.invalid/licenses"])"));
  EXPECT_EQ(js("return sayloom.platform + ' / ' + $('platform-word').textContent;"), "Linux / Linux");

  // Every way out goes to the maker's website through the default browser.
  pages().clear_opened_urls();
  pages().script("cmd_open_billing_portal", {Answer::reply("https://billing.example.com/p/session_1")});
  pages().script("cmd_get_account", {Answer::reply({{"signed_in", true}, {"email", "a@b.c"}, {"token_preview", "t"}})});
  pages().emit("account-changed", nullptr);
  // The portal button is shown only for a signed-in account, so the test waits for the refreshed
  // card before clicking.
  ASSERT_TRUE(pages().wait_for(kPage, "!$('btn-portal').classList.contains('hidden')"));
  std::size_t n = 0;
  for (const char* id : {"btn-dashboard", "link-site", "link-privacy", "btn-portal", "link-licenses", "link-dashboard"}) {
    js(std::string("$('") + id + "').click(); return true;");
    // Waiting for n recorded URLs before the next click keeps the recorded order equal to the
    // click order.
    pages().opened_urls(++n);  // one at a time keeps the order
  }
  // Calling renderAccount directly shows the sign-in button without another core round trip; its
  // click adds the seventh URL.
  js("renderAccount({signed_in: false, email: null}); $('btn-signin').click(); return true;");
  EXPECT_EQ(pages().opened_urls(7),
            std::vector<std::string>({"https://sayloom.invalid/dashboard", "https://sayloom.invalid/",
                                      "https://sayloom.invalid/privacy", "https://billing.example.com/p/session_1",
                                      "https://sayloom.invalid/licenses", "https://sayloom.invalid/dashboard",
                                      "https://sayloom.invalid/connect-app"}));
}

// A sign-in whose token could not be saved: the card says so and the page
// leaves the keyring alone (a re-read would ask it to unlock again) until a
// later "account-changed" without an error.
TEST_F(SettingsPage, AnUnsavedSignInIsShownWithoutReadingTheAccount) {
  const std::string signed_in = "Signed in. You can sign out below or manage your subscription.";
  const std::string failed = "Sign-in not saved: could not save token: save token";
  const std::string failed_status = "$('account-status').textContent === " + Json(failed).dump();
  const std::string signed_in_status = "$('account-status').textContent === " + Json(signed_in).dump();
  load();
  pages().clear_calls();
  // The page's calls arrive in order: one more call after the event shows
  // whether the event made any.
  const auto calls_after_event = [&] {
    // Calls from one page are recorded in order, so once this marker call is recorded, any call
    // the event caused is already there too.
    js("await sayloom.invoke('cmd_app_version', {}); return true;");
    return pages().call_names(kPage);
  };
  // Other pages left open hear the events too: count this page's reads.
  const auto account_reads = [&] {
    // call_names(kPage) counts only this page's calls, because windows opened by earlier tests
    // also receive the event.
    const auto names = calls_after_event();
    return std::count(names.begin(), names.end(), "cmd_get_account");
  };

  pages().emit("account-changed", {{"error", "could not save token: save token"}});
  ASSERT_TRUE(pages().wait_for(kPage, failed_status));
  EXPECT_EQ(js("return getComputedStyle($('account-status')).color;"), "rgb(220, 38, 38)");
  // Only the marker call: the failure event made the page show the error without reading the
  // account.
  EXPECT_THAT(calls_after_event(), ElementsAre("cmd_app_version"));
  EXPECT_EQ(js("return $('account-status').scrollWidth <= $('account-status').clientWidth;"),
            true);

  // A later success clears it and reads the account again.
  pages().clear_calls();
  pages().script("cmd_get_account", {Answer::reply({{"signed_in", true}, {"email", "a@b.c"}, {"token_preview", "t"}})});
  pages().emit("account-changed", nullptr);
  ASSERT_TRUE(pages().wait_for(kPage, signed_in_status));
  EXPECT_EQ(js("return $('account-status').classList.contains('failed') || getComputedStyle($('account-status')).color === 'rgb(220, 38, 38)';"),
            false);
  // A success event clears the failure and reads the account exactly once.
  EXPECT_EQ(account_reads(), 1);
  EXPECT_EQ(text("account-email"), "a@b.c");

  // Failed again; then a success whose re-read fails still clears the
  // failure, back to the card's own line.
  pages().emit("account-changed", {{"error", "could not save token: save token"}});
  ASSERT_TRUE(pages().wait_for(kPage, failed_status));
  pages().clear_calls();
  // The re-read is refused this time, yet the failure line is still replaced by the signed-in
  // text.
  pages().script("cmd_get_account", {Answer::reject("keyring locked")});
  pages().emit("account-changed", nullptr);
  ASSERT_TRUE(pages().wait_for(kPage, signed_in_status));
  EXPECT_EQ(account_reads(), 1);
}

TEST_F(SettingsPage, RelativeTimes) {
  // The boundaries: anything under 60 s (even a future date) is "just now", then whole minutes are
  // floored up to 59, hours from 60 minutes up to 23, days from 24 hours; 30 days falls back to
  // the locale date.
  const std::vector<std::pair<long long, std::string>> cases = {
      {-5000, "just now"},         {0, "just now"},          {59'999, "just now"},
      {60'000, "1 min ago"},       {59 * 60'000LL, "59 min ago"}, {60 * 60'000LL, "1 h ago"},
      {(23 * 60 + 59) * 60'000LL, "23 h ago"}, {24 * 3'600'000LL, "1 d ago"},
      {29 * 86'400'000LL, "29 d ago"},
  };
  load();
  for (const auto& [ago, expected] : cases) {
    SCOPED_TRACE(expected);
    // The offset is wrapped in parentheses, so a negative value such as -5000 becomes now -
    // (-5000), a date in the future.
    EXPECT_EQ(js("const now = Date.parse('2026-03-10T12:00:00Z'); return formatAge(new Date(now - (" +
                 std::to_string(ago) + ")).toISOString(), now);"),
              expected);
  }
  EXPECT_EQ(js("const now = Date.parse('2026-03-10T12:00:00Z'); const d = new Date(now - 30 * 86400000);"
               "return formatAge(d.toISOString(), now) === d.toLocaleDateString();"),
            true);
}

TEST_F(SettingsPage, HistoryIsShownAsTextAndCopiedUnchanged) {
  // The text contains markup, quotes and a newline: it has to appear as plain text, create no img
  // or script element, and reach the clipboard unchanged.
  const std::string nasty = "<img src=x onerror=\"window.__pwned=1\"> & \"quoted\" 'single' </div><script>window.__pwned=2</script>\nsecond line";
  const std::string long_word(3000, 'w');
  Json history = Json::array({
      {{"id", "1"}, {"date", "2020-01-01T00:00:00Z"}, {"raw_text", "r"}, {"final_text", nasty}, {"word_count", 9},
       {"translated", true}},
      {{"id", "2"}, {"date", "2020-01-01T00:00:00Z"}, {"raw_text", "r"}, {"final_text", long_word}, {"word_count", 1},
       {"translated", false}},
  });
  pages().script("cmd_get_history", {Answer::reply(history)});
  load();
  js("document.querySelector('[data-tab=history]').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "document.querySelectorAll('.entry').length === 2"));
  EXPECT_EQ(js("return document.querySelector('.entry .text').textContent;"), nasty);
  EXPECT_EQ(js("return [document.querySelectorAll('#history-list img, #history-list script').length, window.__pwned === undefined];"),
            Json::parse("[0, true]"));
  EXPECT_THAT(js("return document.querySelector('.entry .meta').textContent;").get<std::string>(),
              ::testing::EndsWith(" · 9 words · translated"));
  // The footer uses the plural for two entries and the singular for one.
  EXPECT_EQ(text("history-foot"), "2 dictations · stored locally.");
  // The long word wraps inside the window.
  EXPECT_EQ(js("return document.querySelectorAll('.entry')[1].scrollWidth <= $('panel-history').clientWidth;"), true);

  // The button briefly shows a check mark after copying, then goes back to "Copy".
  js("document.querySelector('.entry .copy').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "document.querySelector('.entry .copy').textContent === '✓'"));
  EXPECT_EQ(pages().clipboard_text(), nasty);
  ASSERT_TRUE(pages().wait_for(kPage, "document.querySelector('.entry .copy').textContent === 'Copy'"));

  // One entry; then an empty list; then a failure.
  pages().script("cmd_get_history", {Answer::reply(Json::array({history[1]})), Answer::reply(nullptr),
                                     Answer::reject("history.json: <bad>")});
  js("document.querySelector('[data-tab=history]').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "$('history-foot').textContent === '1 dictation · stored locally.'"));
  js("document.querySelector('[data-tab=history]').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "$('history-list').textContent === 'No dictations yet — try the hotkey!'"));
  EXPECT_EQ(text("history-foot"), "Up to 50 most recent dictations, stored locally.");
  js("document.querySelector('[data-tab=history]').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "$('history-list').textContent === 'Load failed: history.json: <bad>'"));
  // The failure message is shown in the red error color.
  EXPECT_EQ(js("return getComputedStyle(document.querySelector('#history-list .error')).color;"), "rgb(220, 38, 38)");
}

TEST_F(SettingsPage, ClearHistoryNeedsTwoClicks) {
  load();
  js("document.querySelector('[data-tab=history]').click(); return true;");
  // The first click only arms the button; left alone it disarms, and the click after that arms
  // again instead of clearing.
  js("$('history-clear').click(); return true;");
  EXPECT_EQ(text("history-clear"), "Click again to confirm");
  EXPECT_TRUE(pages().wait_for(kPage, "getComputedStyle($('history-clear')).color === 'rgb(220, 38, 38)'"));
  // Left alone, it disarms; the next click only arms again.
  ASSERT_TRUE(pages().wait_for(kPage, "$('history-clear').textContent === 'Clear history'"));
  js("$('history-clear').click(); return true;");
  EXPECT_EQ(text("history-clear"), "Click again to confirm");
  EXPECT_TRUE(pages().calls("cmd_clear_history").empty());
  pages().clear_calls();
  js("$('history-clear').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_get_history", 1));
  // The confirming click clears the history and then reads the list again, in that order.
  EXPECT_EQ(pages().call_names(kPage), std::vector<std::string>({"cmd_clear_history", "cmd_get_history"}));
  EXPECT_EQ(text("history-clear"), "Clear history");

  pages().script("cmd_clear_history", {Answer::reject("busy")});
  // Two quick clicks confirm; a refused clear shows "Clear failed", which later reverts to the
  // button's own text.
  js("$('history-clear').click(); $('history-clear').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "$('history-clear').textContent === 'Clear failed'"));
  ASSERT_TRUE(pages().wait_for(kPage, "$('history-clear').textContent === 'Clear history'"));
}

TEST_F(SettingsPage, MicrophoneTest) {
  pages().script("cmd_list_audio_devices", {Answer::reply(Json::array({"Mic A"}))});
  load();
  // A separate listener records every level that reaches the page, so the test can tell a
  // delivered event from one the meter chose to ignore.
  js("window.__seen = []; sayloom.listen('mic-level', (e) => window.__seen.push(e.payload)); return true;");
  js("$('mic-test').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_start_mic_test", 1));
  EXPECT_EQ(text("mic-test"), "Stop test");
  EXPECT_EQ(text("mic-meter-status"), "listening…");
  pages().emit("mic-level", 0.5);
  ASSERT_TRUE(pages().wait_for(kPage, "$('mic-meter-fill').style.width === '50%'"));
  // Levels above 1 are capped: 1.7 fills the meter to 100%.
  pages().emit("mic-level", 1.7);
  ASSERT_TRUE(pages().wait_for(kPage, "$('mic-meter-fill').style.width === '100%'"));
  // Stopping the test resets the meter to 0% and sends exactly one stop call.
  js("$('mic-test').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "$('mic-meter-status').textContent === 'idle'"));
  EXPECT_EQ(text("mic-test"), "Start test");
  EXPECT_EQ(js("return $('mic-meter-fill').style.width;"), "0%");
  EXPECT_EQ(pages().calls("cmd_stop_mic_test").size(), 1u);

  // A failed start ends the subscription: later levels do not move the meter.
  pages().script("cmd_start_mic_test", {Answer::reject("no input device")});
  js("$('mic-test').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "$('mic-meter-status').textContent === 'error: no input device'"));
  EXPECT_EQ(text("mic-test"), "Start test");
  pages().emit("mic-level", 0.8);
  // The level reached the page (the listener saw 0.8), yet the meter stayed at 0% after the failed
  // start.
  ASSERT_TRUE(pages().wait_for(kPage, "window.__seen.includes(0.8)"));
  EXPECT_EQ(js("return $('mic-meter-fill').style.width;"), "0%");

  // The device select: a stored name that is missing leaves no selection;
  // "Reload devices" reads the list and the record again.
  Json config = default_config();
  config["preferred_mic"] = "Gone Mic";
  pages().set_live_config(config);
  pages().script("cmd_list_audio_devices", {Answer::reply(Json::array({"Mic A", "Gone Mic"}))});
  // "Reload devices" reads the device list and the record again, so the stored name is selected
  // once the list contains it.
  js("$('mic-reload').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "$('mic').value === 'Gone Mic'"));
  // Choosing "System default" saves preferred_mic as null, not as an empty string.
  js("$('mic').value = ''; $('mic').dispatchEvent(new Event('change')); return true;");
  ASSERT_TRUE(pages().wait_live("preferred_mic", nullptr));
}

TEST_F(SettingsPage, CopyDiagnostics) {
  // The report mixes box-drawing characters, a middle dot, markup and quotes; the clipboard has to
  // receive it byte for byte.
  const std::string report = "Sayloom diagnostics\n\u2500\u2500\nos:             Linux \u00b7 linux\n<tail> & \"x\"";
  pages().script("cmd_get_diagnostics", {Answer::reply(report)});
  load();
  js("$('copy-diagnostics').click(); return true;");
  ASSERT_TRUE(pages().wait_for(kPage, "$('copy-diagnostics').textContent === '✓ Copied'"));
  EXPECT_EQ(pages().clipboard_text(), report);
  ASSERT_TRUE(pages().wait_for(kPage, "$('copy-diagnostics').textContent === 'Copy diagnostics'"));
  pages().script("cmd_get_diagnostics", {Answer::reject("boom")});
  js("$('copy-diagnostics').click(); return true;");
  // A refused report shows "Failed: " followed by the rejection text on the button.
  ASSERT_TRUE(pages().wait_for(kPage, "$('copy-diagnostics').textContent === 'Failed: boom'"));
}

}  // namespace
}  // namespace sayloom::test_support
