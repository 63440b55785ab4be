// The program's windows outlive their web process, as a user meets it: the
// program runs on a desktop of its own (with_display.sh --openbox --keyring)
// over a white backdrop, with its settings window open, a speaking
// microphone, the scripted test backend and a GTK entry of another program
// where the user types. The web process behind every window (the popup's
// and the settings window's) is killed with SIGKILL, as the out-of-memory
// killer would, twice in a run; after each crash a dictation with the real
// hotkey shows the popup's recording view on the screen and pastes its
// words, and the settings page answers with the state it loaded afresh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

constexpr int kCrashes = 2;
constexpr std::uint32_t kWhite = 0xffffff;
// Where the popup sits on the 1920 x 1080 screen.
const Rect kPopupArea{780, 972, 360, 56};

// The onboarding page opens the settings and closes itself; the settings
// page reports "loaded HOTKEY" once it has read the settings and, on the test
// event "sayloom-test-ping", "pong HOTKEY" (the hotkey as it loaded it); the
// popup reports "loaded".
constexpr const char* kPageScript = R"JS(
  const T = window.__sayloomTest;
  const page = location.pathname;
  if (page === "/onboarding.html") {
    sayloom.invoke("cmd_open_settings").then(() => window.close());
  } else if (page === "/settings.html") {
    const hotkey = () => document.getElementById("hotkey-btn").textContent;
    sayloom.listen("sayloom-test-ping", () => T.report("pong " + hotkey()));
    window.__settingsLoaded.then(() => T.report("loaded " + hotkey()));
  } else if (page === "/popup.html") {
    T.report("loaded");
  }
)JS";

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The popup's recording view: its breathing red dot (nothing else there is red).
bool shows_recording_view(const Picture& picture) {
  int red = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const Pixel p = picture.at(x, y);
      red += p.r > 130 && p.r - p.g > 60 && p.r - p.b > 60 ? 1 : 0;
    }
  }
  return red >= 4;
}

// The web processes among the descendants of `root` (WebKit names them
// WebKitWebProcess; the kernel keeps 15 characters of the name).
std::vector<pid_t> web_processes(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string dir = entry.path().filename().string();
    if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(dir);
    // "pid (comm) state ppid ...": the name may hold spaces and brackets.
    const std::string stat = sayloom::testing::app::read_whole_file(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = '?';
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    parent[pid] = ppid;
    // A killed process not yet reaped is no web process any more.
    if (state != 'Z') name[pid] = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, ppid] : parent) {
    if (name[pid].rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t up = ppid; up > 1; up = parent.contains(up) ? parent[up] : 0) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

class CrashDesktop {
 public:
  CrashDesktop() : backdrop_(kWhite) {
    fs::create_directories(box.settings_dir());
    std::ofstream(box.settings_dir() / "config.json")
        << R"({"backend_url":")" << backend.url()
        << R"(","language":"en","hotkey":"Control+Space","preset":"fast","remove_fillers":true,)"
        << R"("launch_at_login":false,"send_diagnostics":false,"selection_auto_popup":false,)"
        << R"("has_completed_onboarding":false})";
    box.page_script(kPageScript);
    ::mkfifo(control().c_str(), 0600);
  }
  ~CrashDesktop() {
    if (program > 0) sayloom::testing::app::stop(program);
  }

  fs::path control() const { return box.root() / "control.fifo"; }

  void start(const std::string& pulse_server) {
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

  Sandbox box{"web-crash"};
  TestBackend backend;
  pid_t program = -1;

 private:
  Backdrop backdrop_;
};

bool entry_active() { return active_window_title() == "entry helper"; }

TEST(WebProcessCrash, PopupAndSettingsComeBackAfterEachCrash) {
  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  ASSERT_TRUE(keyring.write("Sayloom", "app-jwt", kToken).ok());
  CrashDesktop desktop;
  for (int i = 0; i <= kCrashes; ++i) {
    desktop.backend.script("POST", "/api/v1/transcribe",
                           Reply::json(200, std::string(R"({"text":")") + kSpoken + R"(","words_used":5,"words_limit":1000})"));
  }
  SpeechMicrophone mic(desktop.box.root() / "pulse");
  ASSERT_TRUE(mic.wait_ready());
  desktop.start(mic.server());
  ASSERT_TRUE(desktop.wait_log("hotkey \"Control+Space\" registered")) << desktop.box.log_text();
  ASSERT_TRUE(desktop.wait_log("page-test settings: loaded Control+Space")) << desktop.box.log_text();
  auto entry = EntryHelper::start(desktop.box.root());
  ASSERT_TRUE(eventually(entry_active, kPatience));

  HotkeyTrigger trigger(desktop.box, false);
  // One dictation: the popup shows its recording view and the words land in
  // the entry. When the recording view was first seen; nullopt (with the
  // failure recorded) when it never was.
  auto dictate = [&](int n) -> std::optional<std::chrono::steady_clock::time_point> {
    ScreenWatch watch(kPopupArea, shows_recording_view);
    EXPECT_TRUE(trigger.start_dictation()) << desktop.box.log_text();
    mic.speak();
    const bool seen = eventually([&] { return watch.seen_wanted(); }, kPatience);
    const auto seen_at = std::chrono::steady_clock::now();
    watch.stop();
    EXPECT_TRUE(seen) << "the popup's recording view never reached the screen in dictation " << n << "\n"
                      << desktop.box.log_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(mic.speech_seconds() * 1000)));
    EXPECT_TRUE(trigger.stop_dictation()) << desktop.box.log_text();
    const std::string spoken = kSpoken;
    EXPECT_TRUE(eventually([&] { return count(entry.text(), spoken) >= static_cast<std::size_t>(n); }, kPatience))
        << "dictation " << n << ": " << entry.text();
    EXPECT_TRUE(eventually([] { return !find_window("Sayloom", kPopupArea.width, kPopupArea.height).has_value(); },
                           kPatience));
    // The program takes a press within 400 ms of the one before for the
    // key's auto-repeat: the next press comes later, as a person's would.
    std::this_thread::sleep_for(500ms);
    return seen ? std::optional(seen_at) : std::nullopt;
  };

  ASSERT_TRUE(dictate(1));  // builds the popup, which is hidden again when its web process is killed
  for (int crash = 1; crash <= kCrashes; ++crash) {
    SCOPED_TRACE("crash " + std::to_string(crash));
    const std::vector<pid_t> web = web_processes(desktop.program);
    // Every window's page in one web process, also once they were loaded again.
    ASSERT_EQ(web.size(), 1u) << "web processes under the program";
    const auto killed_at = std::chrono::steady_clock::now();
    for (pid_t pid : web) ::kill(pid, SIGKILL);
    ASSERT_TRUE(desktop.wait_log("web process of window `popup` crashed", crash)) << desktop.box.log_text();
    ASSERT_TRUE(desktop.wait_log("web process of window `settings` crashed", crash)) << desktop.box.log_text();

    const auto seen_at = dictate(crash + 1);
    ASSERT_TRUE(seen_at.has_value());
    std::printf("crash %d: the popup's recording view on the screen %lld ms after the kill\n", crash,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*seen_at - killed_at).count()));

    // The settings page loaded again and answers with what it read.
    ASSERT_TRUE(desktop.wait_log("page-test settings: loaded Control+Space", crash + 1)) << desktop.box.log_text();
    const std::size_t pongs = count(desktop.box.log_text(), "page-test settings: pong Control+Space");
    ASSERT_TRUE(desktop.send("emit sayloom-test-ping"));
    EXPECT_TRUE(desktop.wait_log("page-test settings: pong Control+Space", pongs + 1)) << desktop.box.log_text();
  }
  // One line per window and crash; the pages were loaded again at once.
  const std::string log = desktop.box.log_text();
  EXPECT_EQ(count(log, "web process of window `popup` crashed"), static_cast<std::size_t>(kCrashes));
  EXPECT_EQ(count(log, "web process of window `settings` crashed"), static_cast<std::size_t>(kCrashes));
  EXPECT_EQ(count(log, "its page is loaded again in"), 0u) << log;
}

// A page whose web process keeps ending right after each load (here: killed
// as soon as the settings page has loaded again) is loaded again at once the
// first two times, then after pauses of 1 s and 2 s, each said in the log;
// the page comes back in the end.
TEST(WebProcessCrash, APageThatKeepsEndingIsLoadedAgainAfterGrowingPauses) {
  constexpr int kEnds = 4;
  CrashDesktop desktop;
  desktop.start("unix:/nonexistent");
  for (int end = 1; end <= kEnds; ++end) {
    SCOPED_TRACE("end " + std::to_string(end));
    ASSERT_TRUE(desktop.wait_log("page-test settings: loaded Control+Space", end)) << desktop.box.log_text();
    const std::vector<pid_t> web = web_processes(desktop.program);
    ASSERT_EQ(web.size(), 1u) << "web processes under the program";
    ::kill(web.front(), SIGKILL);
    ASSERT_TRUE(desktop.wait_log("web process of window `settings` crashed", end)) << desktop.box.log_text();
  }
  ASSERT_TRUE(desktop.wait_log("page-test settings: loaded Control+Space", kEnds + 1)) << desktop.box.log_text();
  const std::size_t pongs = count(desktop.box.log_text(), "page-test settings: pong Control+Space");
  ASSERT_TRUE(desktop.send("emit sayloom-test-ping"));
  EXPECT_TRUE(desktop.wait_log("page-test settings: pong Control+Space", pongs + 1)) << desktop.box.log_text();

  const std::string log = desktop.box.log_text();
  EXPECT_EQ(count(log, "its page is loaded again in"), 2u) << log;
  EXPECT_EQ(count(log, "web process of window `settings` ended 3 times in a row: its page is loaded again in 1 s"), 1u)
      << log;
  EXPECT_EQ(count(log, "web process of window `settings` ended 4 times in a row: its page is loaded again in 2 s"), 1u)
      << log;
}

}  // namespace
