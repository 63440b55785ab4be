// Not a test: puts every window into its typical states with realistic data
// and saves a PNG of each (tests/tools/screenshots.sh runs it under Xvfb with
// a window manager). Disabled in normal test runs.
#include "ui/page_harness.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <tuple>

// posix_spawnp is handed this process's environment, so xcompmgr inherits DISPLAY and connects to
// the same X server the windows are on.
extern char** environ;

namespace sayloom::test_support {
namespace {

// The directory comes from SAYLOOM_SCREENSHOT_DIR when it is set, otherwise from a relative
// "screenshots" directory under the working directory; the test creates it before the first
// picture.
std::string out_dir() {
  const char* dir = std::getenv("SAYLOOM_SCREENSHOT_DIR");
  return dir != nullptr ? dir : "screenshots";
}

// Waits two animation frames, so at least one full paint has followed the last change, then a
// fixed 800 ms, then writes <out_dir>/<name>.png. A failed capture is only an expectation naming
// the path, so the remaining pictures are still taken.
void shot(const std::string& label, const std::string& name) {
  // Let the page paint and its transitions settle (a picture, not a check).
  pages().eval(label, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // For example, the name "settings-general-640x480" becomes
  // "screenshots/settings-general-640x480.png" when the variable is unset.
  const std::string path = out_dir() + "/" + name + ".png";
  EXPECT_TRUE(pages().screenshot(label, path)) << path;
}

// A shot of the settings window, and when its content scrolls one more
// ("-end") scrolled to the bottom.
void settings_shot(const std::string& name) {
  shot("settings", name);
  // The one-pixel slack keeps a rounding difference between scrollHeight and clientHeight from
  // producing a needless "-end" picture; comparing with Json(true) also treats a failed eval
  // (null) as "does not scroll".
  if (pages().eval("settings", "const c = document.querySelector('.content'); return c.scrollHeight > c.clientHeight + 1;") ==
      Json(true)) {
    // A scrollTop past the maximum is clamped by the engine, so assigning scrollHeight lands
    // exactly at the bottom.
    pages().eval("settings", "const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight; return true;");
    shot("settings", name + "-end");
    // Back to the top, so the next shot of this window does not keep the bottom offset.
    pages().eval("settings", "document.querySelector('.content').scrollTop = 0; return true;");
  }
}

// Settles the page the same way as shot(), but captures the screen area under the window, so with
// a compositor running the translucent parts of an overlay appear blended over the desktop behind
// it.
void shot_as_seen(const std::string& label, const std::string& name) {
  pages().eval(label, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const std::string path = out_dir() + "/" + name + ".png";
  EXPECT_TRUE(pages().screenshot_as_seen(label, path)) << path;
}

// xcompmgr for as long as it lives; running() once it owns the screen.
class Compositor {
 public:
  // Starts xcompmgr through PATH, then polls up to 100 times at 50 ms (about 5 s) until the
  // compositing selection has an owner; if it never gets one, the object still lives and running()
  // reports false.
  Compositor() {
    char name[] = "xcompmgr";
    char* argv[] = {name, nullptr};
    // posix_spawnp returns an error number instead of setting errno; anything nonzero means no
    // child exists, so pid_ is reset to keep the destructor from signalling it.
    if (::posix_spawnp(&pid_, "xcompmgr", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    for (int i = 0; i < 100 && pid_ > 0 && !running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Terminates and reaps the child, so no zombie and no compositor outlive the test; it runs when
  // the test body ends, after the composited pictures.
  ~Compositor() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Copying is deleted because two copies would both signal and wait for the same pid.
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  // Opens a fresh display connection on each call and reports whether any client owns the
  // compositing manager selection of screen 0; a display that cannot be opened counts as not
  // running.
  bool running() const {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const bool owned = XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
    XCloseDisplay(display);
    return owned;
  }

 private:
  // Holds -1 while no child was started; only positive values are signalled and waited for.
  pid_t pid_ = -1;
};

// Clicks the sidebar tab whose data-tab attribute equals name; the name is pasted unquoted into
// the selector, so it has to be a plain word such as "general".
void tab(const std::string& name) {
  pages().eval("settings", "document.querySelector('[data-tab=" + name + "]').click(); return true;");
}

// The DISABLED_ prefix makes gtest skip this test unless it is run with
// --gtest_also_run_disabled_tests.
TEST(DISABLED_Screenshots, EveryWindow) {
  std::filesystem::create_directories(out_dir());
  pages().reset_core();
  // Starts from the defaults and changes a few fields so the pictures show non-default values; the
  // preferred microphone is one of the two devices scripted below, so the select has it chosen.
  Json config = default_config();
  config["language"] = "de";
  config["launch_at_login"] = true;
  config["translate_languages"] = Json::array({"en", "fr", "ja"});
  config["preferred_mic"] = "Blue Yeti Stereo Microphone";
  pages().set_live_config(config);
  // Each of these queues has a single answer, and the last answer stays, so every page reload in
  // the test gets the same reply.
  pages().script("cmd_list_audio_devices",
                 {Answer::reply(Json::array({"Built-in Audio Analog Stereo", "Blue Yeti Stereo Microphone"}))});
  pages().script("cmd_get_account", {Answer::reply({{"signed_in", true},
                                                    {"email", "maria.keller@example.com"},
                                                    {"token_preview", "eyJhbGciOi…"}})});
  pages().script("cmd_get_usage", {Answer::reply({{"words_used", 3482}, {"words_limit", 10000}, {"tier", "free"}})});
  const auto now = std::chrono::system_clock::now();
  // Formats now minus m as a UTC timestamp, so the history shows fixed relative ages whenever the
  // script runs: 3 minutes, 125 minutes (floored to "2 h ago" by the page's age format) and 4
  // days.
  auto ago = [&](std::chrono::minutes m) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now - m);
    char buf[32];
    // The format yields 20 characters, which fit in the 32-byte buffer with the terminator.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return std::string(buf);
  };
  pages().script(
      "cmd_get_history",
      {Answer::reply(Json::array({
          {{"id", "a"}, {"date", ago(std::chrono::minutes(3))}, {"raw_text", ""},
           {"final_text", "Hi Tom, thanks for the quick reply — Thursday at 3 pm works for me. I'll bring the "
                          "draft contract and the <updated> budget sheet."},
           {"word_count", 24}, {"translated", false}},
          {{"id", "b"}, {"date", ago(std::chrono::minutes(125))}, {"raw_text", ""},
           {"final_text", "Merci pour votre patience, la livraison arrivera lundi."}, {"word_count", 9},
           {"translated", true}},
          {{"id", "c"}, {"date", ago(std::chrono::minutes(60 * 24 * 4))}, {"raw_text", ""},
           {"final_text", "Remember to rename the \"staging\" bucket & update the CI secrets."},
           {"word_count", 12}, {"translated", false}},
      }))});

  pages().open("settings");
  // This first waits until the page has created the promise, because awaiting an undefined value
  // returns at once; then it awaits the promise, so the pictures start only after the whole load
  // sequence.
  ASSERT_TRUE(pages().wait_for("settings", "window.__settingsLoaded !== undefined"));
  pages().eval("settings", "await window.__settingsLoaded; return true;");
  // Every tab at the window's built size and at its minimum size.
  for (const auto& [width, height, suffix] :
       {std::tuple<int, int, std::string>{720, 540, ""}, std::tuple<int, int, std::string>{640, 480, "-640x480"}}) {
    // Each pass resizes first and then walks every tab; the second pass adds the "-640x480" suffix
    // so both sets of files can coexist.
    EXPECT_TRUE(pages().resize("settings", width, height));
    tab("general");
    settings_shot("settings-general" + suffix);
    tab("hotkey");
    settings_shot("settings-hotkey" + suffix);
    // This click arms the selection hotkey capture for the "armed" picture; the second click
    // disarms it again before the tab changes.
    pages().eval("settings", "$('selection-hotkey-btn').click(); return true;");
    shot("settings", "settings-hotkey-armed" + suffix);
    pages().eval("settings", "$('selection-hotkey-btn').click(); return true;");
    tab("audio");
    // Starts the microphone test so that the level of 0.62 fills the meter to 62% for the picture;
    // the later click stops the test again.
    pages().eval("settings", "$('mic-test').click(); return true;");
    pages().emit("mic-level", 0.62);
    settings_shot("settings-audio-test" + suffix);
    pages().eval("settings", "$('mic-test').click(); return true;");
    tab("voice");
    settings_shot("settings-voice" + suffix);
    tab("vocabulary");
    settings_shot("settings-vocabulary" + suffix);
    tab("history");
    settings_shot("settings-history" + suffix);
    tab("account");
    settings_shot("settings-account" + suffix);
    // The error payload shows the unsaved sign-in line; the null event afterwards clears it, so
    // the next pass starts from the normal account card.
    pages().emit("account-changed", {{"error", "could not save token: save token"}});
    settings_shot("settings-account-not-saved" + suffix);
    pages().emit("account-changed", nullptr);
  }
  // Capturing with Super held, and a refused hotkey (its failure, then the
  // hotkey that stays active).
  EXPECT_TRUE(pages().resize("settings", 720, 540));
  tab("hotkey");
  // keys() sends real X events, which reach only the focused window.
  pages().focus("settings");
  pages().eval("settings", "$('hotkey-btn').click(); return true;");
  // Control and Super stay held, so the capture waits for a non-modifier key, the state pictured;
  // releasing them and clicking the button again disarms it without committing.
  pages().keys({"+Control_L", "+Super_L"});
  shot("settings", "settings-hotkey-super-held");
  pages().keys({"-Super_L", "-Control_L"});
  pages().eval("settings", "$('hotkey-btn').click(); return true;");
  // The rejection makes the next selection hotkey commit fail; the Control chord that follows
  // commits at once and produces the failure text.
  pages().script("cmd_set_selection_hotkey", {Answer::reject("register selection: the combination is held by another program")});
  pages().eval("settings", "$('selection-hotkey-btn').click(); return true;");
  pages().keys({"+Control_L", "#195", "-Control_L"});
  EXPECT_TRUE(pages().wait_for("settings", "$('selection-hotkey-btn').textContent.startsWith('Failed')"));
  shot("settings", "settings-hotkey-refused");
  // The failure text reverts by itself to the active selection hotkey, which is still the default
  // "Control+Alt+P" because the commit was refused.
  EXPECT_TRUE(pages().wait_for("settings", "$('selection-hotkey-btn').textContent === 'Control+Alt+P'"));
  shot("settings", "settings-hotkey-refused-later");

  pages().open("onboarding");
  shot("onboarding", "onboarding-0");
  // Each "next" click advances the onboarding one step; step 2 is also pictured with the unsaved
  // sign-in line, cleared again before the last step.
  pages().eval("onboarding", "document.getElementById('next').click(); return true;");
  shot("onboarding", "onboarding-1");
  pages().eval("onboarding", "document.getElementById('next').click(); return true;");
  shot("onboarding", "onboarding-2");
  pages().emit("account-changed", {{"error", "could not save token: save token"}});
  shot("onboarding", "onboarding-2-not-saved");
  pages().emit("account-changed", nullptr);
  pages().eval("onboarding", "document.getElementById('next').click(); return true;");
  shot("onboarding", "onboarding-3");

  // Scripted before the popup opens, so any call the popup makes to this command gets "fr".
  pages().script("cmd_arm_translate", {Answer::reply("fr")});
  pages().open("popup");
  pages().eval("popup", "await window.__popupLoaded; return true;");
  // Generates 28 levels without randomness: (i*7)%11 runs through 0..10, is scaled into
  // 0.15..0.95, and every third level keeps only 40% of its swing; for example, i=1 gives 0.71 and
  // i=3 gives 0.15+0.8*1.0*0.4 = 0.47.
  for (int i = 0; i < 28; ++i) pages().emit("mic-level", 0.15 + 0.8 * ((i * 7) % 11) / 10.0 * (i % 3 == 0 ? 0.4 : 1.0));
  shot("popup", "popup-recording");
  pages().eval("popup", "const s = document.getElementById('xlate-select'); s.value = 'fr'; "
                        "s.dispatchEvent(new Event('change')); return true;");
  shot("popup", "popup-recording-translating");
  // The stop event moves the pill into its processing state; the wait is fatal, since a picture of
  // the wrong state would be misleading.
  pages().emit("recording-stopped", nullptr);
  ASSERT_TRUE(pages().wait_for("popup", "document.getElementById('pill').classList.contains('processing')"));
  shot("popup", "popup-processing");

  pages().open("selection-hud");
  pages().eval("selection-hud", "await window.__hudLoaded; return true;");
  shot("selection-hud", "selection-hud");
  // The held polish call is never settled, which keeps the HUD in its processing state for the
  // picture; reset_core at the end discards it.
  pages().script("cmd_polish_selection", {Answer::hold()});
  pages().eval("selection-hud", "document.getElementById('polish').click(); return true;");
  ASSERT_TRUE(pages().wait_for("selection-hud", "document.getElementById('pill').classList.contains('processing')"));
  shot("selection-hud", "selection-hud-processing");

  pages().open("toast");
  shot("toast", "toast");

  // The overlays again as a screen with a compositor shows them: blended
  // over xcompmgr's grey desktop.
  Compositor compositor;
  // The compositor is started only here, so every earlier picture was taken without one.
  if (compositor.running()) {
    pages().open("popup");
    pages().eval("popup", "await window.__popupLoaded; return true;");
    // Here (i*5)%9 runs through 0..8 and is divided by 8, giving levels from 0.15 to 0.95 with no
    // damping.
    for (int i = 0; i < 28; ++i) pages().emit("mic-level", 0.15 + 0.8 * ((i * 5) % 9) / 8.0);
    shot_as_seen("popup", "popup-recording-composited");
    pages().emit("recording-stopped", nullptr);
    ASSERT_TRUE(pages().wait_for("popup", "document.getElementById('pill').classList.contains('processing')"));
    shot_as_seen("popup", "popup-processing-composited");
    // Holds the polish call again before the HUD reloads, so the processing state stays on screen
    // for the composited picture.
    pages().script("cmd_polish_selection", {Answer::hold()});
    pages().open("selection-hud");
    pages().eval("selection-hud", "await window.__hudLoaded; return true;");
    shot_as_seen("selection-hud", "selection-hud-composited");
    pages().eval("selection-hud", "document.getElementById('polish').click(); return true;");
    ASSERT_TRUE(
        pages().wait_for("selection-hud", "document.getElementById('pill').classList.contains('processing')"));
    shot_as_seen("selection-hud", "selection-hud-processing-composited");
    pages().open("toast");
    shot_as_seen("toast", "toast-composited");
  } else {
    // Without a compositor the test records a failure instead of quietly producing only the
    // uncomposited set.
    ADD_FAILURE() << "no compositor (xcompmgr): the composited pictures are missing";
  }
  // Clears the scripts, held calls and live record, so later tests in the same run do not inherit
  // them.
  pages().reset_core();
}

}  // namespace
}  // namespace sayloom::test_support
