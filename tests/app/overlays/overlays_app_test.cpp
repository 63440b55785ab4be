// The overlay windows of the `sayloom` program as a user meets them, judged
// on the screen: the program runs on a desktop of its own (with_display.sh
// --openbox --keyring), once with the xcompmgr compositor and once without,
// over a white backdrop; the microphone is a private PulseAudio that speaks,
// the backend the scripted test backend, and a GTK entry of another program
// is where the user types.
//
// - Each frame shows what the page draws now: no pixel of the popup's
//   recording view stays under its processing view, an animated spot gets no
//   darker box around it, the heads-up window's processing view keeps
//   nothing of its buttons, and the toast's background lets the backdrop
//   through as its page says (82 % opaque).
// - Clicks on the popup's translate pill and its language list, and on the
//   heads-up window's "Polish", leave the keyboard with the entry.
// - Every showing of the popup and the heads-up window, the first and the
//   later ones, starts with nothing or with the view of that showing, never
//   with the view the window was hidden with or an empty box.
// - Every later recording of the popup starts with a flat meter, with a
//   silent microphone and with none: no bar of the recording before.
// - The first showing of each overlay in a fresh run is placed from the
//   window's real size, also with the processors busy and at scale 2.
//
// The page script reports the boxes of the page's elements on the test event
// "sayloom-test-rects" (raised through the test build's control FIFO).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/overlays/screen.hpp"
#include "platform/linux/secret/secret_credentials.hpp"
#include "platform/x11/desktop_session.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/dictation_desktop/dictation_desktop.hpp"
#include "support/test_backend/test_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sayloom::testing::dictation;
using namespace sayloom::testing::screen;
using sayloom::testing::EntryHelper;
using sayloom::testing::Reply;
using sayloom::testing::TestBackend;
using Json = nlohmann::json;

constexpr const char* kSentence = "the quick brown fox jumps";
constexpr std::uint32_t kWhite = 0xffffff;

// Reports "loaded" and, on "sayloom-test-rects", the boxes (CSS pixels:
// left, top, width, height) of the elements the tests look at and whether
// the processing view is on; the popup reports its translate pill's text
// whenever it changes.
constexpr const char* kPageScript = R"JS(
  const T = window.__sayloomTest;
  const page = location.pathname.replace(/^\//, "").replace(/\.html$/, "");
  if (page === "popup" || page === "selection-hud" || page === "toast") {
    const box = (selector) => {
      const e = document.querySelector(selector);
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];
    };
    sayloom.listen("sayloom-test-rects", () => {
      const pill = document.getElementById("pill");
      T.report("rects " + JSON.stringify({
        pill: box("#pill"), dot: box(".dot"), wave: box("#wave"), xlate: box("#xlate-pill"), chev: box(".chev"),
        processing: box("#processing"), polish: box("#polish"), msg: box("#msg"),
        processingView: pill !== null && pill.classList.contains("processing")}));
    });
    let label = null;
    const watch = () => {
      const now = document.querySelector("#xlate-pill .label");
      const text = now ? now.textContent : "";
      if (text !== label) {
        label = text;
        if (text) T.report("xlate " + text);
      }
    };
    new MutationObserver(watch).observe(document.body, {subtree: true, childList: true, characterData: true});
    watch();
    if (page === "selection-hud") sayloom.listen("selection-reset", () => T.report("reset"));
    T.report("loaded");
  }
)JS";

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The text after the last "page-test LABEL: PREFIX" in the log, up to the
// end of its line.
std::optional<std::string> last_report(const std::string& log, const std::string& label, const std::string& prefix) {
  const std::string needle = "page-test " + label + ": " + prefix;
  const std::size_t at = log.rfind(needle);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const std::size_t end = log.find('\n', start);
  return log.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// An element's box in screen pixels (scale 1), from a "rects" report.
std::optional<Rect> element(const Json& rects, const char* name, const Rect& window) {
  if (!rects.contains(name) || !rects[name].is_array()) return std::nullopt;
  const auto& b = rects[name];
  return Rect{window.x + static_cast<int>(b[0].get<double>()), window.y + static_cast<int>(b[1].get<double>()),
              static_cast<int>(b[2].get<double>() + 0.999), static_cast<int>(b[3].get<double>() + 0.999)};
}

// Where a test leaves the pictures it judged (the test's working folder).
std::string shot_path(const std::string& name) { return (fs::current_path() / ("overlays-" + name + ".ppm")).string(); }

// What a test judged on the screen: a picture and the count of its wrong
// pixels.
struct Judged {
  Picture picture;
  int faults = 0;
};

// `area` once the screen shows the view the page has switched to, judged by
// `faults` (its wrong pixels). The page's new view reaches the screen some
// frames after the page changed, later on a busy machine (its drawing, the
// window's and the compositor's run in turns with everything else): the
// screen is read until `faults` finds none, then judged once more after a
// pulse or more of the processing dots, so that pixels left behind by a
// later frame are caught too. The judged picture is saved as `name`, and as
// `name`-failed when it has faults (a later passing run leaves that one).
std::optional<Judged> judge_when_drawn(const Rect& area, const std::function<int(const Picture&)>& faults,
                                       const std::string& name) {
  eventually(
      [&] {
        auto now = Picture::grab(area);
        return now && faults(*now) == 0;
      },
      std::chrono::seconds(20));
  std::this_thread::sleep_for(1500ms);
  auto picture = Picture::grab(area);
  if (!picture) return std::nullopt;
  Judged judged{*picture, faults(*picture)};
  judged.picture.save_ppm(shot_path(name));
  if (judged.faults != 0) judged.picture.save_ppm(shot_path(name + "-failed"));
  return judged;
}

bool inside(const Rect& r, int x, int y, int margin) {
  return x >= r.x - margin && x < r.x + r.width + margin && y >= r.y - margin && y < r.y + r.height + margin;
}

int center_x(const Rect& r) { return r.x + r.width / 2; }
int center_y(const Rect& r) { return r.y + r.height / 2; }

// The program with its test page script and control FIFO, a token in the
// keyring, the white backdrop, and xcompmgr when asked for.
class OverlayDesktop {
 public:
  explicit OverlayDesktop(bool compositor, bool onboarded = true, std::string extra_config = "") : backdrop_(kWhite) {
    if (compositor) compositor_ = std::make_unique<Compositor>();
    fs::create_directories(box.settings_dir());
    std::ofstream(box.settings_dir() / "config.json")
        << R"({"backend_url":")" << backend.url()
        << R"(","language":"en","hotkey":"Control+Space","preset":"fast","remove_fillers":true,)"
        << R"("launch_at_login":false,"send_diagnostics":false,"selection_auto_popup":false,)"
        << R"("has_completed_onboarding":)" << (onboarded ? "true" : "false") << extra_config << "}";
    box.page_script(kPageScript);
    ::mkfifo(control().c_str(), 0600);
  }
  ~OverlayDesktop() {
    if (program > 0) sayloom::testing::app::stop(program);
  }

  bool compositor_ok() const { return compositor_ == nullptr || compositor_->ok(); }
  fs::path control() const { return box.root() / "control.fifo"; }

  void start(const std::string& pulse_server = "unix:/nonexistent") {
    ::setenv("PULSE_SERVER", pulse_server.c_str(), 1);
    ::setenv("TMPDIR", box.tmp().c_str(), 1);
    program = box.start();
  }

  bool wait_log(const std::string& needle, std::size_t times = 1) const {
    return eventually([&] { return count(box.log_text(), needle) >= times; }, kPatience);
  }

  // A line to the test build's control FIFO, once the program reads it.
  bool send(const std::string& line) const {
    return sayloom::testing::app::send_control_line(control(), line, kPatience);
  }

  // The page's element boxes, asked for afresh until `ready` accepts them.
  std::optional<Json> rects(const std::string& label, const std::function<bool(const Json&)>& ready) const {
    std::optional<Json> got;
    const bool ok = eventually(
        [&] {
          const std::size_t before = count(box.log_text(), "page-test " + label + ": rects ");
          if (!send("emit sayloom-test-rects")) return false;
          if (!eventually([&] { return count(box.log_text(), "page-test " + label + ": rects ") > before; }, 20s)) {
            return false;
          }
          auto text = last_report(box.log_text(), label, "rects ");
          if (!text) return false;
          got = Json::parse(*text, nullptr, false);
          return !got->is_discarded() && ready(*got);
        },
        std::chrono::seconds(20));
    return ok ? got : std::nullopt;
  }

  Sandbox box{"overlays"};
  TestBackend backend;
  pid_t program = -1;

 private:
  Backdrop backdrop_;
  std::unique_ptr<Compositor> compositor_;
};

void store_token() {
  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  ASSERT_TRUE(keyring.write("Sayloom", "app-jwt", kToken).ok());
}

bool entry_active() { return active_window_title() == "entry helper"; }

// The keyboard stays with the entry: checked a moment after a click, when a
// window manager would have moved it.
void expect_entry_keeps_the_keyboard(const char* after) {
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(active_window_title(), "entry helper") << "after " << after;
}

struct Desktop {
  bool compositor;
};

std::string desktop_name(const ::testing::TestParamInfo<Desktop>& info) {
  return info.param.compositor ? "WithCompositor" : "WithoutCompositor";
}

class OverlaysOnScreen : public ::testing::TestWithParam<Desktop> {};

// How the screen shows "nothing" where a window is transparent: the white
// backdrop (darkened by a soft shadow) with a compositor, black without one.
bool looks_empty(const Pixel& p, bool compositor) {
  if (p.chroma() > 16) return false;
  return compositor ? p.luminance() >= 140 : p.luminance() <= 60;
}

TEST_P(OverlaysOnScreen, PopupShowsOnlyItsCurrentViewAndClicksLeaveTheKeyboardAlone) {
  const bool composited = GetParam().compositor;
  const std::string suffix = composited ? "-composited" : "-plain";
  ASSERT_NO_FATAL_FAILURE(store_token());
  OverlayDesktop desktop(composited, true, R"(,"translate_languages":["en","fr"])");
  ASSERT_TRUE(desktop.compositor_ok());
  desktop.backend.script("POST", "/api/v1/transcribe", Reply::never_answer());  // processing stays on
  SpeechMicrophone mic(desktop.box.root() / "pulse");
  ASSERT_TRUE(mic.wait_ready());
  desktop.start(mic.server());
  ASSERT_TRUE(desktop.wait_log("hotkey \"Control+Space\" registered")) << desktop.box.log_text();
  auto entry = EntryHelper::start(desktop.box.root());
  ASSERT_TRUE(eventually(entry_active, kPatience));

  HotkeyTrigger trigger(desktop.box, false);
  ASSERT_TRUE(trigger.start_dictation()) << desktop.box.log_text();
  mic.speak();
  ASSERT_TRUE(desktop.wait_log("page-test popup: loaded")) << desktop.box.log_text();
  std::optional<Rect> popup;
  ASSERT_TRUE(eventually([&] { return (popup = find_window("Sayloom", 360, 56)).has_value(); }, kPatience));
  EXPECT_EQ(popup->x, 780);
  EXPECT_EQ(popup->y, 972);
  // The chevron comes once the page has read the two favourites.
  auto recording = desktop.rects(
      "popup", [](const Json& r) { return !r["processingView"].get<bool>() && r["chev"].is_array(); });
  ASSERT_TRUE(recording) << desktop.box.log_text();
  const Rect dot = element(*recording, "dot", *popup).value();
  const Rect wave = element(*recording, "wave", *popup).value();
  const Rect pill = element(*recording, "xlate", *popup).value();
  const Rect chevron = element(*recording, "chev", *popup).value();

  // The red dot breathes (1.6 s a cycle): around it, the pill looks as it
  // does under the middle of the still waveform, at the same height.
  std::this_thread::sleep_for(2s);
  if (composited) {
    auto picture = Picture::grab(*popup);
    ASSERT_TRUE(picture);
    const int y = std::min(popup->height - 8, center_y(dot) - popup->y + 14);
    const Pixel by_the_dot = picture->at(center_x(dot) - popup->x, y);
    const Pixel under_the_wave = picture->at(center_x(wave) - popup->x, y);
    EXPECT_NEAR(by_the_dot.luminance(), under_the_wave.luminance(), 10)
        << "a darker box around the breathing dot; see " << shot_path("popup-recording" + suffix);
    picture->save_ppm(shot_path("popup-recording" + suffix));
  }

  // A click on the translate pill arms the default language; the entry keeps
  // the keyboard.
  ASSERT_TRUE(click_at(center_x(pill), center_y(pill)));
  ASSERT_TRUE(desktop.wait_log("page-test popup: xlate Translating \xC2\xB7 EN")) << desktop.box.log_text();
  expect_entry_keeps_the_keyboard("the click on the translate pill");

  // The chevron opens the language list, a window of its own beside it:
  // "", "English", "French", "Off"; a click picks French.
  const auto before = unmanaged_windows().size();
  ASSERT_TRUE(click_at(center_x(chevron), center_y(chevron)));
  std::optional<Rect> list;
  ASSERT_TRUE(eventually(
      [&] {
        auto now = unmanaged_windows();
        if (now.size() <= before) return false;
        for (const Rect& r : now) {
          if (std::abs(center_x(r) - center_x(chevron)) < 120 && r.y + r.height >= popup->y - 40) list = r;
        }
        return list.has_value();
      },
      kPatience));
  std::this_thread::sleep_for(300ms);  // drawn and ready
  ASSERT_TRUE(click_at(center_x(*list), list->y + list->height * 5 / 8));
  ASSERT_TRUE(desktop.wait_log("page-test popup: xlate Translating \xC2\xB7 FR")) << desktop.box.log_text();
  expect_entry_keeps_the_keyboard("a choice from the language list");

  // Stop: the processing view is only the small centred pill.
  ASSERT_TRUE(trigger.stop_dictation()) << desktop.box.log_text();
  auto processing = desktop.rects("popup", [](const Json& r) { return r["processingView"].get<bool>(); });
  ASSERT_TRUE(processing) << desktop.box.log_text();
  const Rect small_pill = element(*processing, "processing", *popup).value();
  const auto left_over = [&](const Picture& picture) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        if (inside(small_pill, popup->x + x, popup->y + y, 2)) continue;
        if (!looks_empty(picture.at(x, y), composited)) ++n;
      }
    }
    return n;
  };
  auto judged = judge_when_drawn(*popup, left_over, "popup-processing" + suffix);
  ASSERT_TRUE(judged);
  EXPECT_EQ(judged->faults, 0) << "pixels of the recording view under the processing view; see "
                               << shot_path("popup-processing" + suffix + "-failed");
  EXPECT_TRUE(entry_active());
}

TEST_P(OverlaysOnScreen, HudProcessingViewKeepsNothingOfItsButtons) {
  const bool composited = GetParam().compositor;
  const std::string suffix = composited ? "-composited" : "-plain";
  ASSERT_NO_FATAL_FAILURE(store_token());
  OverlayDesktop desktop(composited);
  ASSERT_TRUE(desktop.compositor_ok());
  desktop.backend.script("POST", "/api/v1/cleanup", Reply::never_answer());  // processing stays on
  desktop.start();
  ASSERT_TRUE(desktop.wait_log("selection hotkey \"Control+Alt+P\" registered")) << desktop.box.log_text();
  auto entry = EntryHelper::start(desktop.box.root(), kSentence, /*select_all=*/true);
  ASSERT_TRUE(eventually(entry_active, kPatience));

  // The first capture builds the window and loads its page; a second one
  // shows it afresh (and restarts its 6 s time-out), as a quick user would.
  ASSERT_TRUE(press_keys({"--clearmodifiers", "ctrl+alt+p"}));
  ASSERT_TRUE(desktop.wait_log("page-test selection-hud: loaded")) << desktop.box.log_text();
  const std::size_t resets = count(desktop.box.log_text(), "page-test selection-hud: reset");
  ASSERT_TRUE(press_keys({"--clearmodifiers", "ctrl+alt+p"}));
  ASSERT_TRUE(desktop.wait_log("page-test selection-hud: reset", resets + 1)) << desktop.box.log_text();
  std::optional<Rect> hud;
  ASSERT_TRUE(eventually([&] { return (hud = find_window("Sayloom", 300, 56)).has_value(); }, kPatience));
  EXPECT_EQ(hud->x, 810);
  EXPECT_EQ(hud->y, 972);
  auto choosing = desktop.rects("selection-hud", [](const Json& r) { return !r["processingView"].get<bool>(); });
  ASSERT_TRUE(choosing) << desktop.box.log_text();
  const Rect polish = element(*choosing, "polish", *hud).value();
  std::this_thread::sleep_for(300ms);  // the choosing view is on the screen

  ASSERT_TRUE(click_at(center_x(polish), center_y(polish)));
  auto processing = desktop.rects("selection-hud", [](const Json& r) { return r["processingView"].get<bool>(); });
  ASSERT_TRUE(processing) << desktop.box.log_text();
  expect_entry_keeps_the_keyboard("the click on Polish");
  const Rect dots = element(*processing, "processing", *hud).value();
  // Inside the pill (away from its border and corners) and outside the dots,
  // the pill's background alone: one shade (-1: no such pixel).
  const auto off_shade = [&](const Picture& picture) {
    std::vector<int> shades;
    for (int y = 14; y < picture.height() - 14; ++y) {
      for (int x = 14; x < picture.width() - 14; ++x) {
        if (inside(dots, hud->x + x, hud->y + y, 4)) continue;
        shades.push_back(picture.at(x, y).luminance());
      }
    }
    if (shades.empty()) return -1;
    std::vector<int> sorted = shades;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const int median = sorted[sorted.size() / 2];
    int off = 0;
    for (int s : shades) off += std::abs(s - median) > 12 ? 1 : 0;
    return off;
  };
  auto judged = judge_when_drawn(*hud, off_shade, "hud-processing" + suffix);
  ASSERT_TRUE(judged);
  EXPECT_EQ(judged->faults, 0) << "the buttons show through the processing view; see "
                               << shot_path("hud-processing" + suffix + "-failed");
}

// ---- every showing starts with its own view ----

// Nothing of the window on the screen: the white backdrop alone.
bool shows_nothing(const Picture& picture) {
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const Pixel p = picture.at(x, y);
      if (p.luminance() < 245 || p.chroma() > 10) return false;
    }
  }
  return true;
}

int pixels_where(const Picture& picture, bool (*test)(const Pixel&)) {
  int n = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) n += test(picture.at(x, y)) ? 1 : 0;
  }
  return n;
}

// The popup's recording view: its breathing red dot (nothing else there is red).
bool shows_recording_view(const Picture& picture) {
  return pixels_where(picture, [](const Pixel& p) { return p.r > 130 && p.r - p.g > 60 && p.r - p.b > 60; }) >= 4;
}

// The heads-up window's choosing view: its violet "Polish" button (the
// processing view's three violet dots are a small part of that area).
bool shows_choosing_view(const Picture& picture) {
  return pixels_where(picture, [](const Pixel& p) { return p.b > 180 && p.b - p.g > 80 && p.r > 90 && p.r < 190; }) >=
         600;
}

// From the press that shows the window until its view has been on the
// screen for a moment, every picture of its area is either nothing (the
// window not drawn yet) or the view this showing is for: never the view the
// window had when it was hidden, nor an empty box.
void expect_only_nothing_or(const std::vector<Picture>& pictures, bool (*own_view)(const Picture&),
                            const std::string& name) {
  bool seen = false;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (own_view(pictures[i])) {
      if (!seen) pictures[i].save_ppm(shot_path(name));
      seen = true;
    } else if (!shows_nothing(pictures[i])) {
      pictures[i].save_ppm(shot_path(name + "-wrong"));
      ADD_FAILURE() << "picture " << i + 1 << " of " << pictures.size()
                    << " shows neither nothing nor the view of this showing; see " << shot_path(name + "-wrong");
      return;
    }
  }
  EXPECT_TRUE(seen) << "the view of this showing never appeared";
}

// Three dictations, then three captures of the entry's selection: each
// showing of the popup and of the heads-up window, the first (which builds
// it) and the later ones (after it was hidden showing its processing view),
// is watched from the key press on.
TEST_P(OverlaysOnScreen, EveryShowingStartsWithItsOwnView) {
  const bool composited = GetParam().compositor;
  const std::string suffix = composited ? "-composited" : "-plain";
  const Rect popup_area{780, 972, 360, 56};
  const Rect hud_area{810, 972, 300, 56};
  constexpr int kShowings = 3;
  ASSERT_NO_FATAL_FAILURE(store_token());
  OverlayDesktop desktop(composited);
  ASSERT_TRUE(desktop.compositor_ok());
  // Slow answers: each window shows its processing view before it is hidden.
  for (int i = 0; i < kShowings; ++i) {
    Reply transcribed = Reply::json(200, std::string(R"({"text":")") + kSpoken + R"(","words_used":5,"words_limit":1000})");
    transcribed.delay = 1500ms;
    desktop.backend.script("POST", "/api/v1/transcribe", transcribed);
    Reply polished = Reply::json(200, R"({"text":"Polished )" + std::to_string(i + 1) + R"("})");
    polished.delay = 1500ms;
    desktop.backend.script("POST", "/api/v1/cleanup", polished);
  }
  SpeechMicrophone mic(desktop.box.root() / "pulse");
  ASSERT_TRUE(mic.wait_ready());
  desktop.start(mic.server());
  ASSERT_TRUE(desktop.wait_log("selection hotkey \"Control+Alt+P\" registered")) << desktop.box.log_text();
  auto entry = EntryHelper::start(desktop.box.root(), kSentence);
  ASSERT_TRUE(eventually(entry_active, kPatience));

  HotkeyTrigger trigger(desktop.box, false);
  for (int showing = 1; showing <= kShowings; ++showing) {
    SCOPED_TRACE("popup, showing " + std::to_string(showing));
    ScreenWatch watch(popup_area, shows_recording_view);
    ASSERT_TRUE(trigger.start_dictation()) << desktop.box.log_text();
    mic.speak();
    ASSERT_TRUE(eventually([&] { return watch.seen_wanted(); }, kPatience)) << desktop.box.log_text();
    std::this_thread::sleep_for(1s);
    expect_only_nothing_or(watch.stop(), shows_recording_view,
                           "popup-showing" + std::to_string(showing) + suffix);
    ASSERT_TRUE(trigger.stop_dictation()) << desktop.box.log_text();
    ASSERT_TRUE(eventually([] { return !find_window("Sayloom", 360, 56).has_value(); }, kPatience))
        << desktop.box.log_text();
    // The words are in the entry before the next press.
    const std::string spoken = kSpoken;
    ASSERT_TRUE(eventually([&] { return count(entry.text(), spoken) >= static_cast<std::size_t>(showing); }, kPatience))
        << entry.text();
    std::this_thread::sleep_for(500ms);
  }

  std::optional<Rect> polish;
  for (int showing = 1; showing <= kShowings; ++showing) {
    SCOPED_TRACE("heads-up, showing " + std::to_string(showing));
    ASSERT_TRUE(press_keys({"ctrl+a"}));  // the entry's whole text selected
    std::this_thread::sleep_for(300ms);
    ScreenWatch watch(hud_area, shows_choosing_view);
    ASSERT_TRUE(press_keys({"--clearmodifiers", "ctrl+alt+p"}));
    ASSERT_TRUE(eventually([&] { return watch.seen_wanted(); }, kPatience)) << desktop.box.log_text();
    std::this_thread::sleep_for(1s);
    expect_only_nothing_or(watch.stop(), shows_choosing_view, "hud-showing" + std::to_string(showing) + suffix);
    if (!polish) {
      auto choosing = desktop.rects("selection-hud", [](const Json& r) { return !r["processingView"].get<bool>(); });
      ASSERT_TRUE(choosing) << desktop.box.log_text();
      polish = element(*choosing, "polish", hud_area);
    }
    ASSERT_TRUE(click_at(center_x(*polish), center_y(*polish)));
    ASSERT_TRUE(eventually([] { return !find_window("Sayloom", 300, 56).has_value(); }, kPatience))
        << desktop.box.log_text();
    const std::string polished = "Polished " + std::to_string(showing);
    EXPECT_EQ(entry.wait_for_text(polished, kPatience), polished);
    std::this_thread::sleep_for(500ms);
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, OverlaysOnScreen, ::testing::Values(Desktop{true}, Desktop{false}), desktop_name);

// ---- every recording starts with an empty meter ----

// A pixel of a meter bar (violet on the dark pill).
bool violet(const Pixel& p) { return p.b > 150 && p.b - p.g > 70 && p.r > 70 && p.r < 210; }

// The bars of the meter in `wave` (screen pixels) that stand above its flat
// line: columns with a violet run of 6 pixels or more (a flat bar is 2).
int raised_bars(const Picture& picture, const Rect& area, const Rect& wave) {
  int raised = 0;
  bool in_bar = false;
  for (int x = wave.x - area.x; x < wave.x - area.x + wave.width && x < picture.width(); ++x) {
    int run = 0;
    for (int y = std::max(0, wave.y - area.y); y < wave.y - area.y + wave.height && y < picture.height(); ++y) {
      run += violet(picture.at(x, y)) ? 1 : 0;
    }
    const bool tall = run >= 6;
    if (tall && !in_bar) ++raised;
    in_bar = tall;
  }
  return raised;
}

struct MeterCase {
  const char* name;
  bool microphone;  // the later recordings have a (silent) microphone; else none at all
};

void PrintTo(const MeterCase& c, std::ostream* os) { *os << c.name; }

std::string meter_case_name(const ::testing::TestParamInfo<MeterCase>& info) { return info.param.name; }

class MeterOnScreen : public ::testing::TestWithParam<MeterCase> {};

// A first dictation fills the popup's meter with speech. Each later showing,
// with a silent microphone or with none (the sound server gone), is watched
// from the press on, composited: no picture shows a raised bar, as none of
// this recording's levels is above the flat line. With a microphone, each
// recording speaks once it has been watched, so the next showing follows a
// full meter again.
TEST_P(MeterOnScreen, LaterShowingsStartWithAnEmptyMeter) {
  const MeterCase& param = GetParam();
  const Rect popup_area{780, 972, 360, 56};
  constexpr int kLaterShowings = 3;
  ASSERT_NO_FATAL_FAILURE(store_token());
  OverlayDesktop desktop(/*compositor=*/true);
  ASSERT_TRUE(desktop.compositor_ok());
  desktop.backend.script(
      "POST", "/api/v1/transcribe",
      Reply::json(200, std::string(R"({"text":")") + kSpoken + R"( ","words_used":5,"words_limit":1000})"));
  auto mic = std::make_unique<SpeechMicrophone>(desktop.box.root() / "pulse");
  ASSERT_TRUE(mic->wait_ready());
  desktop.start(mic->server());
  ASSERT_TRUE(desktop.wait_log("hotkey \"Control+Space\" registered")) << desktop.box.log_text();
  auto entry = EntryHelper::start(desktop.box.root());
  ASSERT_TRUE(eventually(entry_active, kPatience));
  HotkeyTrigger trigger(desktop.box, false);
  const std::string spoken = kSpoken;

  // Speaks into a recording until the meter is full of it (checked on the
  // screen), then stops it; the words reach the entry.
  std::optional<Rect> wave;
  int dictations = 0;
  const auto fill_meter_and_stop = [&](const std::string& name) {
    mic->speak();
    // The next recording starts once the speech is over: its microphone is silent.
    const auto silent_from = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(static_cast<int>(mic->speech_seconds() * 1000) + 300);
    std::optional<Picture> full;
    const bool filled = eventually(
        [&] {
          full = Picture::grab(popup_area);
          return full && raised_bars(*full, popup_area, *wave) >= 10;
        },
        std::chrono::seconds(20));
    if (full) full->save_ppm(shot_path(name));
    ASSERT_TRUE(filled) << "the meter never showed the speech; see " << shot_path(name);
    ASSERT_TRUE(trigger.stop_dictation()) << desktop.box.log_text();
    ++dictations;
    ASSERT_TRUE(eventually([&] { return count(entry.text(), spoken) >= static_cast<std::size_t>(dictations); },
                           kPatience))
        << entry.text();
    ASSERT_TRUE(eventually([] { return !find_window("Sayloom", 360, 56).has_value(); }, kPatience));
    std::this_thread::sleep_for(500ms);  // a press right after the paste's keys may be lost
    std::this_thread::sleep_until(silent_from);
  };

  ASSERT_TRUE(trigger.start_dictation()) << desktop.box.log_text();
  ASSERT_TRUE(desktop.wait_log("page-test popup: loaded")) << desktop.box.log_text();
  auto recording = desktop.rects("popup", [](const Json& r) { return !r["processingView"].get<bool>(); });
  ASSERT_TRUE(recording) << desktop.box.log_text();
  wave = element(*recording, "wave", popup_area);
  ASSERT_TRUE(wave);
  ASSERT_NO_FATAL_FAILURE(fill_meter_and_stop(std::string("meter-full-") + param.name));
  if (!param.microphone) mic.reset();

  for (int showing = 2; showing <= kLaterShowings + 1; ++showing) {
    SCOPED_TRACE("showing " + std::to_string(showing));
    const std::string name = std::string("meter-showing") + std::to_string(showing) + "-" + param.name;
    ScreenWatch watch(popup_area, shows_recording_view);
    ASSERT_TRUE(trigger.start_dictation()) << desktop.box.log_text();
    ASSERT_TRUE(eventually([&] { return watch.seen_wanted(); }, kPatience)) << desktop.box.log_text();
    std::this_thread::sleep_for(1s);
    const std::vector<Picture> pictures = watch.stop();
    int shown = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      if (!shows_recording_view(pictures[i])) continue;
      ++shown;
      const int raised = raised_bars(pictures[i], popup_area, *wave);
      if (raised > 0) {
        pictures[i].save_ppm(shot_path(name + "-failed"));
        ADD_FAILURE() << "picture " << i + 1 << " of " << pictures.size() << " shows " << raised
                      << " raised bars of the recording before; see " << shot_path(name + "-failed");
        break;
      }
    }
    EXPECT_GT(shown, 0) << "the recording view never appeared";
    if (param.microphone) {
      ASSERT_NO_FATAL_FAILURE(fill_meter_and_stop(name + "-full"));
    } else {
      // Nothing recorded: the popup goes once the recording is stopped.
      ASSERT_TRUE(press_keys({"ctrl+space"}));
      ASSERT_TRUE(eventually([] { return !find_window("Sayloom", 360, 56).has_value(); }, kPatience))
          << desktop.box.log_text();
      std::this_thread::sleep_for(500ms);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Microphones, MeterOnScreen,
                         ::testing::Values(MeterCase{"SilentMicrophone", true}, MeterCase{"NoMicrophone", false}),
                         meter_case_name);

// A dictation while the program's own onboarding window is in front goes to
// the clipboard and shows the toast; over the white backdrop its background
// lets 18 % of the white through.
TEST(ToastOnScreen, BackgroundIsTranslucentAsThePageDrawsIt) {
  ASSERT_NO_FATAL_FAILURE(store_token());
  OverlayDesktop desktop(/*compositor=*/true, /*onboarded=*/false);
  ASSERT_TRUE(desktop.compositor_ok());
  desktop.backend.script("POST", "/api/v1/transcribe",
                         Reply::json(200, std::string(R"({"text":")") + kSpoken + R"(","words_used":5,"words_limit":1000})"));
  SpeechMicrophone mic(desktop.box.root() / "pulse");
  ASSERT_TRUE(mic.wait_ready());
  desktop.start(mic.server());
  ASSERT_TRUE(desktop.wait_log("hotkey \"Control+Space\" registered")) << desktop.box.log_text();
  ASSERT_TRUE(eventually([] { return active_window_title() == "Welcome to Sayloom"; }, kPatience));

  HotkeyTrigger trigger(desktop.box, false);
  ASSERT_TRUE(trigger.start_dictation()) << desktop.box.log_text();
  mic.speak();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(trigger.stop_dictation()) << desktop.box.log_text();
  // A new window is mapped (with nothing drawn yet) before it is moved to its
  // place: it is judged once it has arrived there.
  std::optional<Rect> toast;
  ASSERT_TRUE(eventually([&] {
    toast = find_window("Sayloom", 380, 44);
    return toast && toast->x == 770 && toast->y == 40;
  }, kPatience)) << (toast ? "the toast stayed at " + std::to_string(toast->x) + "," + std::to_string(toast->y)
                           : std::string("no toast"))
                 << "\n" << desktop.box.log_text();
  // The pill fills the window. Just inside its left edge, at half height,
  // is background only: watched from the showing until the toast goes, the
  // last picture is after its fade-in.
  std::optional<Pixel> last;
  auto watch = [&] {
    const auto shown_until = std::chrono::steady_clock::now() + 3500ms;
    while (std::chrono::steady_clock::now() < shown_until && find_window("Sayloom", 380, 44)) {
      if (auto picture = Picture::grab(*toast)) {
        const Pixel p = picture->at(5, 22);
        if (p.luminance() < 250) {
          last = p;
          picture->save_ppm(shot_path("toast"));
        }
      }
      std::this_thread::sleep_for(40ms);
    }
  };
  watch();
  if (!last) {
    // A machine so busy that the page had not drawn before the toast's 3 s
    // ran out: once loaded, the toast is shown again (as the next dictation
    // to the clipboard would) and watched again.
    ASSERT_TRUE(desktop.wait_log("page-test toast: loaded")) << desktop.box.log_text();
    ASSERT_TRUE(desktop.send("show toast"));
    ASSERT_TRUE(eventually([&] { return find_window("Sayloom", 380, 44).has_value(); }, kPatience));
    watch();
  }
  ASSERT_TRUE(last) << "the toast was never drawn\n" << desktop.box.log_text();
  // white × (1 − a) + rgb(20, 20, 22) × a
  const double alpha = (255.0 - last->g) / (255.0 - 20.0);
  EXPECT_NEAR(alpha, 0.82, 0.04) << "pixel " << last->r << "," << last->g << "," << last->b << "; see "
                                 << shot_path("toast");
}

// ---- placement of the first showing in a fresh run ----

struct Expected {
  const char* line;  // the control line that shows it
  int width, height, x, y;
};

struct Scale {
  int factor;
  std::vector<Expected> overlays;
};

std::string scale_name(const ::testing::TestParamInfo<Scale>& info) {
  return "Scale" + std::to_string(info.param.factor);
}

class FirstShowing : public ::testing::TestWithParam<Scale> {};

// Fresh starts with every processor busy: each overlay's first showing sits
// where the placement rules put a window of its real size (a 1 x 1 size
// taken for real puts the popup's left edge at the screen's centre).
// SAYLOOM_TEST_OVERLAY_STARTS sets the number of starts per scale (default 2).
TEST_P(FirstShowing, IsPlacedFromTheRealSizeUnderLoad) {
  const Scale& scale = GetParam();
  int starts = 2;
  if (const char* n = std::getenv("SAYLOOM_TEST_OVERLAY_STARTS")) starts = std::max(1, std::atoi(n));
  const int processors = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  CpuHogs hogs(processors, std::chrono::seconds(30 + 15 * starts));
  int misplaced = 0;
  for (int run = 0; run < starts; ++run) {
    SCOPED_TRACE("start " + std::to_string(run + 1));
    OverlayDesktop desktop(/*compositor=*/false);
    desktop.box.add_env("GDK_SCALE=" + std::to_string(scale.factor));
    desktop.start();
    for (const Expected& e : scale.overlays) {
      ASSERT_TRUE(desktop.send(e.line)) << desktop.box.log_text();
      std::optional<Rect> seen;
      ASSERT_TRUE(eventually([&] { return (seen = find_window("Sayloom", e.width, e.height)).has_value(); },
                             kPatience))
          << e.line << "\n" << desktop.box.log_text();
      // The move follows the showing; a wrong one stays wrong (the toast goes
      // after 3 s: its last place counts).
      const bool placed = eventually(
          [&] {
            if (auto now = find_window("Sayloom", e.width, e.height)) seen = now;
            return seen->x == e.x && seen->y == e.y;
          },
          std::chrono::seconds(5));
      if (!placed) ++misplaced;
      EXPECT_TRUE(placed) << e.line << " at " << seen->x << "," << seen->y << ", expected " << e.x << "," << e.y;
    }
  }
  EXPECT_EQ(misplaced, 0);
}

// 1920 x 1080 physical pixels; sizes and offsets scaled by the factor.
INSTANTIATE_TEST_SUITE_P(
    Scales, FirstShowing,
    ::testing::Values(Scale{1, {{"show popup", 360, 56, 780, 972},
                                {"show selection-hud", 300, 56, 810, 972},
                                {"show toast", 380, 44, 770, 40}}},
                      Scale{2, {{"show popup", 720, 112, 600, 864},
                                {"show selection-hud", 600, 112, 660, 864},
                                {"show toast", 760, 88, 580, 80}}}),
    scale_name);

}  // namespace
