// The settings page's layout in WebKitGTK: at the window's built size and at
// its minimum size, on every tab, with realistic (long) data, no control
// overlaps another, none leaves its card or row, no text runs out of its
// control, and nothing makes the content area scroll sideways. The boxes are
// the engine's own (getBoundingClientRect), read in the real page.
#include "ui/page_harness.hpp"

#include <gtest/gtest.h>

namespace sayloom::test_support {
namespace {

const std::string kPage = "settings";

// Lists what is wrong with the active panel's layout (empty when nothing).
// A control is any visible select, button, input, link or checkbox label;
// its box is the closest card, row, slot or hotkey group around it.
// The content area never scrolls sideways: what sticks out is cut off.
constexpr const char* kLayoutCheck = R"JS(
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const problems = [];
const eps = 0.5;
const name = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className ? '.' + String(el.className).trim().split(/\s+/).join('.') : '') +
  (el.textContent.trim() ? ' "' + el.textContent.trim().slice(0, 30) + '"' : '');
const visible = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden'; };
const content = document.querySelector('.content');
const area = content.getBoundingClientRect();
const panel = document.querySelector('.panel.active');
const controls = [...panel.querySelectorAll('select, button, input, textarea, a, label.check')].filter(visible)
  .filter((el) => !(el.matches('input') && el.closest('label.check')));
for (const el of controls) {
  const r = el.getBoundingClientRect();
  const box = el.closest('.card, .slot, .row, .hotkey-group') || panel;
  const b = box.getBoundingClientRect();
  if (r.left < b.left - eps || r.right > b.right + eps || r.top < b.top - eps || r.bottom > b.bottom + eps) {
    problems.push(name(el) + ' leaves ' + name(box) + ': ' + JSON.stringify([r.left, r.right, r.top, r.bottom]) + ' in ' + JSON.stringify([b.left, b.right, b.top, b.bottom]));
  }
  if (r.left < area.left - eps || r.right > area.right + eps) problems.push(name(el) + ' leaves the content area');
  if (el.matches('button, a, label.check') && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) {
    problems.push(name(el) + ' text runs out: ' + el.scrollWidth + ' > ' + el.clientWidth);
  }
}
for (let i = 0; i < controls.length; ++i) {
  for (let j = i + 1; j < controls.length; ++j) {
    const a = controls[i].getBoundingClientRect();
    const b = controls[j].getBoundingClientRect();
    const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
    const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
    if (w > eps && h > eps) problems.push(name(controls[i]) + ' overlaps ' + name(controls[j]));
  }
}
// Nothing of the panel (cards, rows, texts) sticks out of the content area,
// which would be cut off: it never scrolls sideways.
for (const el of panel.querySelectorAll('*')) {
  if (!visible(el) || controls.includes(el)) continue;
  const b = el.getBoundingClientRect();
  if (b.right > area.right + eps || b.left < area.left - eps) problems.push(name(el) + ' leaves the content area');
}
// The sidebar: every tab and the version label inside the window, none over another.
const side = [...document.querySelectorAll('.sidebar .tab, .sidebar .brand, #version')];
side.forEach((el, i) => {
  const r = el.getBoundingClientRect();
  if (r.bottom > window.innerHeight + eps || r.right > area.left + eps) problems.push(name(el) + ' leaves the sidebar');
  for (const other of side.slice(i + 1)) {
    const o = other.getBoundingClientRect();
    if (Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top) > eps) problems.push(name(el) + ' overlaps ' + name(other));
  }
});
return { controls: controls.length, problems };
)JS";

struct Size {
  int width;
  int height;
};

class SettingsLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    pages().reset_core();
    Json config = default_config();
    // The longest names of each list, and a long captured hotkey.
    config["translate_languages"] = Json::array({"id", "uk", "pt"});
    config["hotkey"] = "Control+Alt+Shift+Super+MediaTrackPrevious";
    config["selection_hotkey"] = "Control+Alt+Shift+Super+NumpadMemorySubtract";
    config["preferred_mic"] = "Family 17h/19h HD Audio Controller Analog Stereo (Headset Microphone)";
    pages().set_live_config(config);
    pages().script("cmd_list_audio_devices",
                   {Answer::reply(Json::array({"Built-in Audio Analog Stereo",
                                               "Family 17h/19h HD Audio Controller Analog Stereo (Headset Microphone)"}))});
    pages().script("cmd_get_account", {Answer::reply({{"signed_in", true},
                                                      {"email", "maximilian.oberhauser-wittgenstein@example-company.com"},
                                                      {"token_preview", "x"}})});
    pages().script("cmd_get_usage", {Answer::reply({{"words_used", 1234567}, {"words_limit", 10000000}, {"tier", "free"}})});
    pages().script("cmd_get_history",
                   {Answer::reply(Json::array({
                       {{"id", "a"}, {"date", "2026-01-02T10:00:00Z"}, {"raw_text", ""},
                        {"final_text", "Averyveryveryveryveryveryveryveryveryveryveryverylongwordwithoutanybreak and "
                                       "a second sentence that goes on and on past the width of the card."},
                        {"word_count", 123456}, {"translated", true}},
                   }))});
  }
  void load() {
    pages().open(kPage);
    ASSERT_TRUE(pages().wait_for(kPage, "window.__settingsLoaded !== undefined"));
    pages().eval(kPage, "await window.__settingsLoaded; return true;");
  }
  void check_every_tab(const std::string& state) {
    for (const char* tab : {"general", "hotkey", "audio", "voice", "vocabulary", "history", "account"}) {
      SCOPED_TRACE(std::string(tab) + " " + state);
      pages().eval(kPage, std::string("document.querySelector('[data-tab=") + tab + "]').click(); return true;");
      if (std::string(tab) == "history") {
        ASSERT_TRUE(pages().wait_for(kPage, "document.querySelectorAll('#history-list .entry').length === 1"));
      }
      Json result = pages().eval(kPage, kLayoutCheck);
      ASSERT_TRUE(result.is_object());
      EXPECT_EQ(result["problems"], Json::array()) << result.dump(1);
      if (std::string(tab) != "vocabulary") {
        EXPECT_GT(result["controls"].get<int>(), 0);
      }
    }
  }
};

TEST_F(SettingsLayout, NoControlOverlapsOrLeavesItsCardOnAnyTabAtEitherSize) {
  load();
  for (Size size : {Size{720, 540}, Size{640, 480}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ASSERT_TRUE(pages().resize(kPage, size.width, size.height));
    check_every_tab("as loaded");
    // The longest texts the capture buttons show: the waiting text with every
    // modifier and a failure.
    pages().eval(kPage,
                 "document.querySelector('[data-tab=hotkey]').click();"
                 "$('hotkey-btn').textContent = 'Ctrl+Alt+Shift+Super+… (now press a key)';"
                 "$('selection-hotkey-btn').textContent = 'Failed: register selection: the combination is held by "
                 "another program'; return true;");
    Json result = pages().eval(kPage, kLayoutCheck);
    EXPECT_EQ(result["problems"], Json::array()) << result.dump(1);
  }
  ASSERT_TRUE(pages().resize(kPage, 720, 540));
}

}  // namespace
}  // namespace sayloom::test_support
