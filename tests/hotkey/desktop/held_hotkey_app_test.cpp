// A hotkey's key held down while the program sends keys of its own: on X11
// the hotkey's grab takes the whole keyboard while its key is down, so keys
// sent then would reach the program itself instead of the application in
// front. The user holds the dictation hotkey for the next dictation
// (push-to-talk) while earlier ones are still being transcribed, or keeps
// the selection hotkey down a while. Every text must still arrive, in the
// order the dictations finished, and the held key must type nothing into
// the application.
//
// The `sayloom` program runs on a desktop with a window manager
// (with_display.sh --openbox --keyring --a11y), with a private PulseAudio
// microphone, the scripted test backend (which answers the transcriptions
// late) and the entry helper's focused text field; the keys are pressed and
// released with xdotool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "selection/desktop/selection_program.hpp"
#include "support/dictation_desktop/dictation_desktop.hpp"

namespace {

namespace desk = sayloom::testing::selection_desktop;
using namespace std::chrono_literals;
using sayloom::testing::EntryHelper;
using sayloom::testing::Reply;
using sayloom::testing::run_command;
using sayloom::testing::app::eventually;
using sayloom::testing::app::stop;
using sayloom::testing::dictation::SpeechMicrophone;

// A safety net against a hanging desktop, not a timing check.
constexpr std::chrono::seconds kPatience{90};

// The program's line when a paste or a copy waits for a hotkey's key.
constexpr const char* kPasteWaits = "paste: a hotkey's key is held down \xE2\x80\x94 waiting for its release";
constexpr const char* kCaptureWaits =
    "selection capture: a hotkey's key is held down \xE2\x80\x94 waiting for its release";

void xdotool(const std::string& action, const std::string& keys) {
  auto r = run_command({"xdotool", action, keys}, 20s);
  ASSERT_EQ(r.status, std::optional<int>(0)) << r.output;
}

// Stops the program when the test ends, also after a failed assertion: the
// next test's program would otherwise hand over to it and exit.
struct Running {
  pid_t pid;
  ~Running() {
    if (pid > 0) stop(pid);
  }
};

// Keys pressed with xdotool keydown, released when the test ends, also
// after a failed assertion (the next test's desktop would have them down).
class HeldKeys {
 public:
  explicit HeldKeys(std::string keys) : keys_(std::move(keys)) { xdotool("keydown", keys_); }
  ~HeldKeys() { release(); }
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  void release() {
    if (!held_) return;
    held_ = false;
    xdotool("keyup", keys_);
  }

 private:
  std::string keys_;
  bool held_ = true;
};

Reply transcript(const std::string& text, std::chrono::milliseconds delay) {
  Reply reply = Reply::json(200, R"({"text":")" + text + R"(","words_used":1,"words_limit":1000})");
  reply.delay = delay;
  return reply;
}

// Two dictations tapped (on, a second, off) are transcribed late; while
// they are, the user holds the hotkey for a third (push-to-talk). Their
// texts wait for the release, then all three arrive in the order the
// dictations finished, and the held key typed nothing meanwhile.
TEST(HeldHotkey, DictationsThatFinishWhileTheHotkeyIsHeldArePastedInOrderAtItsRelease) {
  desk::store_token();
  desk::Program program(/*auto_popup=*/false);
  SpeechMicrophone mic(program.root() / "pulse");
  ASSERT_TRUE(mic.wait_ready()) << sayloom::testing::app::read_whole_file(program.root() / "pulse" / "daemon.log");
  // Preset "fast": the transcript is the text pasted.
  program.backend.script("POST", "/api/v1/transcribe", transcript("ALPHA", 8s));
  program.backend.script("POST", "/api/v1/transcribe", transcript("BRAVO", 8s));
  program.backend.script("POST", "/api/v1/transcribe", transcript("CHARLIE", 0ms));
  ::setenv("PULSE_SERVER", mic.server().c_str(), 1);
  ::setenv("TMPDIR", (program.root() / "tmp").c_str(), 1);
  std::filesystem::create_directories(program.root() / "tmp");
  const Running running{program.start()};
  ASSERT_TRUE(program.wait_log("hotkey \"Control+Space\" registered")) << program.log_text();
  auto entry = EntryHelper::start(program.root());

  for (std::size_t n = 1; n <= 2; ++n) {
    std::this_thread::sleep_for(500ms);  // presses 400 ms apart, or the second is ignored
    xdotool("key", "ctrl+space");
    ASSERT_TRUE(program.wait_log("recording \xE2\x86\x92 ", n)) << program.log_text();
    std::this_thread::sleep_for(1s);  // a clip long enough to be kept
    xdotool("key", "ctrl+space");
    ASSERT_TRUE(program.wait_log("dispatching ", n)) << program.log_text();
    ASSERT_TRUE(program.backend.wait_for_requests(n, kPatience));
  }

  std::this_thread::sleep_for(500ms);
  HeldKeys held("ctrl+space");
  ASSERT_TRUE(program.wait_log("hotkey held >250ms \xE2\x86\x92 push-to-talk mode")) << program.log_text();
  // Both transcripts come while the key is down, and the first paste is
  // tried (sent, or waiting for the key; the second waits behind it).
  ASSERT_TRUE(eventually(
      [&] {
        const std::string log = program.log_text();
        return desk::count(log, "transcribed ") >= 2 &&
               (desk::count(log, kPasteWaits) >= 1 || desk::count(log, "paste: Ctrl+V dispatched") >= 2);
      },
      kPatience))
      << program.log_text();
  EXPECT_EQ(entry.text(), "");  // the held key typed nothing
  held.release();
  ASSERT_TRUE(program.wait_log("hold released \xE2\x86\x92 stopping recording")) << program.log_text();

  EXPECT_EQ(entry.wait_for_text("ALPHABRAVOCHARLIE", kPatience), "ALPHABRAVOCHARLIE") << program.log_text();
  const std::string log = program.log_text();
  EXPECT_EQ(desk::count(log, "paste: Ctrl+V dispatched (proc=\"sayloom-entry-helper\""), 3u) << log;
  EXPECT_GE(desk::count(log, kPasteWaits), 1u) << log;
  EXPECT_THAT(log, ::testing::ContainsRegex("paste: waited [0-9]+ ms for the hotkey's key to be released"));
}

// The selection hotkey kept down: its copy waits for the release, then the
// selection is captured and polished over, and the held key typed nothing.
TEST(HeldHotkey, ASelectionCopiedWhileItsHotkeyIsHeldIsCapturedAtItsRelease) {
  desk::store_token();
  desk::Program program(/*auto_popup=*/false);
  program.backend.script("POST", "/api/v1/cleanup",
                         Reply::json(200, std::string(R"({"text":")") + desk::kPolished + "\"}"));
  const Running running{program.start()};
  ASSERT_TRUE(program.wait_log("selection watcher started")) << program.log_text();
  sayloom::platform::x11::X11Clipboard clipboard;
  ASSERT_TRUE(clipboard.write_text("ORIGINAL").ok());
  auto entry = EntryHelper::start(program.root(), desk::kSentence, /*select_all=*/true);
  ASSERT_TRUE(program.wait_log("selection hotkey \"Control+Alt+P\" registered")) << program.log_text();

  HeldKeys held("ctrl+alt+p");
  ASSERT_TRUE(program.wait_log("selection hotkey pressed")) << program.log_text();
  // The copy is tried (or waits) while the key is down.
  ASSERT_TRUE(eventually(
      [&] {
        const std::string log = program.log_text();
        return desk::count(log, kCaptureWaits) + desk::count(log, "selection capture: saved=") >= 1;
      },
      kPatience))
      << program.log_text();
  EXPECT_EQ(entry.text(), desk::kSentence);  // the held key typed nothing
  held.release();

  ASSERT_TRUE(program.wait_log("selection capture: saved=Some(8)B captured=Some(25)B")) << program.log_text();
  EXPECT_THAT(program.log_text(),
              ::testing::ContainsRegex("selection capture: waited [0-9]+ ms for the hotkey's key to be released"));
  EXPECT_TRUE(eventually(desk::hud_shown, kPatience));
  ASSERT_TRUE(program.wait_log("page-test selection-hud: loaded")) << program.log_text();
  program.polish_from_the_hud();
  ASSERT_TRUE(program.wait_log("page-test selection-hud: polish null")) << program.log_text();
  EXPECT_EQ(entry.wait_for_text(desk::kPolished, kPatience), desk::kPolished) << program.log_text();
}

}  // namespace
