// The desktop of the dictation end-to-end test and benchmark: a speaking
// microphone (a private PulseAudio whose default source plays espeak-ng
// speech), the sandbox of the `sayloom` program, the entry helper's window,
// and the trigger that starts and stops one dictation.
//
// The trigger is DictationTrigger: the dictation hotkey pressed with xdotool
// (tap to toggle, or hold for push-to-talk), or the recording commands,
// invoked by the test page script of the onboarding page (the page polls
// cmd_get_history and acts on each new marker entry the test writes).
//
// Threads: the test's thread, plus one feeder thread per microphone; no
// locks besides the feeder's atomics.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"
#include "support/x11_windows/x11_windows.hpp"

extern char** environ;

namespace sayloom::testing::dictation {

namespace fs = std::filesystem;
using sayloom::testing::app::eventually;
using sayloom::testing::app::read_whole_file;

// A safety net against a hanging program, not a timing check.
inline constexpr std::chrono::seconds kPatience{90};
inline constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI3In0.c2ln";
inline constexpr const char* kSpoken = "hello from the desktop test";
inline constexpr const char* kCleaned = "Hello from the desktop test.";
inline constexpr std::uint32_t kMicRate = 22050;

inline pid_t spawn(const std::vector<std::string>& args, const fs::path& output) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline int run(const std::vector<std::string>& args, const fs::path& output) {
  const pid_t pid = spawn(args, output);
  if (pid <= 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The samples of a 16-bit mono WAV file (the "data" chunk), with its rate.
struct Pcm {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::vector<std::int16_t> samples;
};

inline std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
inline std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

inline std::optional<Pcm> parse_wav(const std::string& bytes) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  Pcm pcm;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      pcm.channels = le16(bytes, body + 2);
      pcm.rate = le32(bytes, body + 4);
      pcm.bits = le16(bytes, body + 14);
    } else if (id == "data") {
      const std::size_t end = std::min<std::size_t>(bytes.size(), body + std::min<std::size_t>(size, bytes.size()));
      for (std::size_t i = body; i + 1 < end; i += 2) pcm.samples.push_back(static_cast<std::int16_t>(le16(bytes, i)));
      return pcm;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

inline double rms(const std::vector<std::int16_t>& samples) {
  double sum = 0;
  for (auto s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
}

// What the microphone says, and how espeak-ng says it.
struct Speech {
  std::string text = kSpoken;
  // An espeak-ng voice ("en-us+klatt4"); empty: espeak-ng's default.
  std::string voice;
  // Words per minute; 0: espeak-ng's default.
  int words_per_minute = 0;
};

// A private PulseAudio with one pipe source, "mic", which is the default
// source. A feeder thread keeps the pipe going in real time: silence, and the
// speech once speak() was called.
class SpeechMicrophone {
 public:
  explicit SpeechMicrophone(const fs::path& dir, const Speech& say = {}) : dir_(dir) {
    ::signal(SIGPIPE, SIG_IGN);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    // The speech, as espeak-ng says it (22050 Hz mono whatever the voice).
    const fs::path speech = dir_ / "speech.wav";
    std::vector<std::string> espeak = {"espeak-ng", "-w", speech.string()};
    if (!say.voice.empty()) espeak.insert(espeak.end(), {"-v", say.voice});
    if (say.words_per_minute > 0) espeak.insert(espeak.end(), {"-s", std::to_string(say.words_per_minute)});
    espeak.push_back("--");
    espeak.push_back(say.text);
    if (run(espeak, dir_ / "espeak.log") == 0) {
      if (auto pcm = parse_wav(read_whole_file(speech))) speech_ = pcm->samples;
    }
    const std::string fifo = (dir_ / "mic.fifo").string();
    pid_ = spawn({"env", "HOME=" + (dir_ / "home").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                  "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--disallow-exit", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
                  "--log-target=stderr", "--log-level=error",
                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(),
                  "--load=module-pipe-source source_name=mic file=" + fifo + " format=s16le rate=" +
                      std::to_string(kMicRate) + " channels=1"},
                 dir_ / "daemon.log");
  }

  ~SpeechMicrophone() {
    stopping_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string server() const { return "unix:" + (dir_ / "native").string(); }
  bool has_speech() const { return !speech_.empty(); }
  double speech_seconds() const { return static_cast<double>(speech_.size()) / kMicRate; }

  bool wait_ready() {
    const bool up = eventually(
        [&] {
          run({"pactl", "-s", server(), "list", "short", "sources"}, dir_ / "pactl.out");
          return read_whole_file(dir_ / "pactl.out").find("mic") != std::string::npos;
        },
        std::chrono::seconds(20));
    if (!up) return false;
    run({"pactl", "-s", server(), "set-default-source", "mic"}, dir_ / "pactl.out");
    feeder_ = std::thread([this] { feed(); });
    return true;
  }

  // Plays the speech once from its start (again on every call).
  void speak() {
    restart_ = true;
    speaking_ = true;
  }

 private:
  void feed() {
    const int fd = ::open((dir_ / "mic.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    const std::size_t chunk = kMicRate / 100;  // 10 ms
    std::size_t spoken = 0;
    auto next = std::chrono::steady_clock::now();
    std::vector<std::int16_t> buffer(chunk);
    while (!stopping_) {
      if (restart_.exchange(false)) spoken = 0;
      for (std::size_t i = 0; i < chunk; ++i) {
        buffer[i] = speaking_ && spoken < speech_.size() ? speech_[spoken++] : 0;
      }
      if (::write(fd, buffer.data(), buffer.size() * 2) < 0 && errno != EAGAIN) break;
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  }

  fs::path dir_;
  pid_t pid_ = -1;
  std::vector<std::int16_t> speech_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> speaking_{false};
  std::atomic<bool> restart_{false};
  std::thread feeder_;
};

// ---- X11: the entry helper's window and the active window ----

using sayloom::testing::x11::window_viewable;

// True when the window manager reports the entry helper's window as active.
inline bool entry_window_is_active() { return sayloom::testing::x11::window_is_active("entry helper"); }

// ---- the program and its surroundings ----

struct Sandbox : sayloom::testing::app::AppSandbox {
  // The keyring lives on the session bus in XDG_RUNTIME_DIR: keep it.
  explicit Sandbox(std::string name = "dictation")
      : AppSandbox(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD),
                   {.name = std::move(name), .own_runtime_dir = false}) {
    fs::create_directories(settings_dir());
    fs::create_directories(tmp());
  }
  fs::path settings_dir() const { return root() / "cfg" / "Sayloom"; }
  fs::path tmp() const { return root() / "tmp"; }
  std::vector<std::string> recordings() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("sayloom-", 0) == 0 && e.path().extension() == ".wav") out.push_back(name);
    }
    return out;
  }
};

// Starts and stops one dictation; false when the program did not follow
// within kPatience.
class DictationTrigger {
 public:
  virtual ~DictationTrigger() = default;
  virtual bool start_dictation() = 0;
  virtual bool stop_dictation() = 0;
};

// The page script of CommandTrigger: on the onboarding page, every 50 ms,
// the newest history entry; a new "test-start-N" invokes cmd_start_recording,
// a new "test-stop-N" cmd_stop_recording, each reported with its reply (the
// stop also right before it is invoked). It also reports "transcribe-error"
// and "paste-done" with their payloads.
inline constexpr const char* kCommandPageScript = R"JS(
  const T = window.__sayloomTest;
  if (location.pathname === "/onboarding.html") {
    sayloom.listen("transcribe-error", (e) => T.report("transcribe-error " + JSON.stringify(e.payload)));
    sayloom.listen("paste-done", (e) => T.report("paste-done " + JSON.stringify(e.payload)));
    let handled = "";
    const poll = async () => {
      try {
        const history = await sayloom.invoke("cmd_get_history");
        const newest = history.length > 0 ? history[0].id : "";
        if (newest !== handled && newest.startsWith("test-start-")) {
          handled = newest;
          const n = newest.slice("test-start-".length);
          T.report("started " + n + " " + JSON.stringify(await sayloom.invoke("cmd_start_recording")));
        } else if (newest !== handled && newest.startsWith("test-stop-")) {
          handled = newest;
          const n = newest.slice("test-stop-".length);
          await T.report("stopping " + n);
          T.report("stopped " + n + " " + JSON.stringify(await sayloom.invoke("cmd_stop_recording")));
        }
      } catch (e) {
        T.report("trigger failed " + JSON.stringify(e));
      }
      setTimeout(poll, 50);
    };
    poll();
    T.report("ready");
  }
)JS";

// Through cmd_start_recording and cmd_stop_recording, invoked by the page
// script above when the newest history entry is a new marker that the test
// writes (cmd_get_history reads history.json afresh each time).
class CommandTrigger final : public DictationTrigger {
 public:
  explicit CommandTrigger(const Sandbox& box) : box_(box) {}

  bool start_dictation() override {
    ++round_;
    mark("test-start-" + std::to_string(round_));
    return eventually([&] { return box_.log_has("page-test onboarding: started " + std::to_string(round_) + " null"); },
                      kPatience);
  }
  bool stop_dictation() override {
    mark("test-stop-" + std::to_string(round_));
    return eventually([&] { return box_.log_has("page-test onboarding: stopped " + std::to_string(round_) + " null"); },
                      kPatience);
  }
  // Marks the stop without waiting for it.
  void request_stop() { mark("test-stop-" + std::to_string(round_)); }
  int round() const { return round_; }

 private:
  // history.json with the marker as its only entry, replaced atomically.
  void mark(const std::string& id) {
    const nlohmann::json history = nlohmann::json::array(
        {{{"id", id}, {"date", "2026-01-01T00:00:00Z"}, {"raw_text", ""}, {"final_text", ""},
          {"word_count", 0}, {"translated", false}}});
    const fs::path file = box_.settings_dir() / "history.json";
    std::ofstream(file.string() + ".tmp") << history.dump();
    fs::rename(file.string() + ".tmp", file);
  }
  const Sandbox& box_;
  int round_ = 0;
};

// The dictation hotkey, Control+Space, as a person presses it: tapped once
// to start and once to stop, or held down while speaking (push-to-talk).
class HotkeyTrigger final : public DictationTrigger {
 public:
  HotkeyTrigger(const sayloom::testing::app::AppSandbox& box, bool hold) : box_(box), hold_(hold) {}

  bool start_dictation() override {
    if (!eventually([&] { return box_.log_has("hotkey \"Control+Space\" registered"); }, kPatience)) return false;
    const std::size_t before = count("recording \xE2\x86\x92 ");
    if (!xdotool(hold_ ? "keydown" : "key")) return false;
    if (!eventually([&] { return count("recording \xE2\x86\x92 ") > before; }, kPatience)) return false;
    return !hold_ || eventually([&] { return box_.log_has("hotkey held >250ms \xE2\x86\x92 push-to-talk mode"); },
                                kPatience);
  }
  bool stop_dictation() override {
    const std::size_t before = count("recording finalized: ");
    if (!xdotool(hold_ ? "keyup" : "key")) return false;
    if (hold_ && !eventually([&] { return box_.log_has("hold released \xE2\x86\x92 stopping recording"); }, kPatience)) {
      return false;
    }
    return eventually([&] { return count("recording finalized: ") > before; }, kPatience);
  }

 private:
  bool xdotool(const char* action) const {
    return run({"xdotool", action, "ctrl+space"}, box_.root() / "xdotool.out") == 0;
  }
  std::size_t count(const std::string& needle) const {
    const std::string log = box_.log_text();
    std::size_t n = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
  const sayloom::testing::app::AppSandbox& box_;
  bool hold_;
};

}  // namespace sayloom::testing::dictation
