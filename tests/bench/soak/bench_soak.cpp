// Benchmark (not a test): a long day of dictation. On the dictation desktop
// (with_display.sh --openbox --keyring: Xvfb, openbox, keyring) with a
// speaking microphone, the test backend and a focused GTK entry, the
// `sayloom` program takes `dictations` dictations in a row, each started and
// stopped with the dictation hotkey (xdotool) and ended when its text is in
// the entry. After the first one, then every `every` dictations, it prints
// the private memory (Private_Dirty of /proc/PID/smaps_rollup, see
// private_kb(); the smallest of five readings a second apart) of
// the program and of each process it started (the web engine's web and
// network processes), and at the end how much each
// grew per 100 dictations from the first reading at or after `every`
// (warm-up) to the last.
//
//   bench_soak [dictations (default 1000)] [every (default 100)]
//
// SAYLOOM_SOAK_PROGRAM runs another build of the program (for a figure
// before a change).
#include <dirent.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/secret/secret_credentials.hpp"
#include "support/built_file.hpp"
#include "support/dictation_desktop/dictation_desktop.hpp"
#include "support/test_backend/test_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sayloom::testing::dictation;

// The parent of a process (0 when it is gone).
pid_t parent_of(pid_t pid) {
  const std::string stat = read_whole_file(fmt::format("/proc/{}/stat", pid));
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

std::string name_of(pid_t pid) {
  std::string comm = read_whole_file(fmt::format("/proc/{}/comm", pid));
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' ')) comm.pop_back();
  return comm;
}

// `root` and every process below it.
std::vector<pid_t> family(pid_t root) {
  std::vector<pid_t> all;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid > 0) all.push_back(pid);
    }
    ::closedir(proc);
  }
  std::vector<pid_t> out{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (pid_t pid : all) {
      if (std::find(out.begin(), out.end(), pid) != out.end()) continue;
      if (std::find(out.begin(), out.end(), parent_of(pid)) != out.end()) {
        out.push_back(pid);
        grew = true;
      }
    }
  }
  return out;
}

// kB of Private_Dirty; -1 when unreadable. Private_Clean is left out: it
// is mostly the code of shared libraries (WebKit's own 25 MB among them),
// counted private while no other process on the machine maps the same pages,
// so it jumps when other programs using WebKit start or end.
long private_kb(pid_t pid) {
  std::istringstream in(read_whole_file(fmt::format("/proc/{}/smaps_rollup", pid)));
  long total = 0;
  bool any = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Private_Dirty:", 0) == 0) {
      total += std::atol(line.c_str() + line.find(':') + 1);
      any = true;
    }
  }
  return any ? total : -1;
}

// One reading: a label for each process ("sayloom", "WebKitWebProcess",
// ... with its pid) and its private kB.
using Reading = std::map<std::string, long>;

Reading read_memory(pid_t program) {
  Reading out;
  for (pid_t pid : family(program)) {
    const std::string name = pid == program ? "sayloom" : name_of(pid);
    if (name.rfind("WebKit", 0) != 0 && pid != program) continue;
    const long kb = private_kb(pid);
    if (kb >= 0) out[fmt::format("{} {}", name, pid)] = kb;
  }
  return out;
}

// The sandbox of the dictation desktop, for a program given by its path.
struct SoakSandbox : sayloom::testing::app::AppSandbox {
  explicit SoakSandbox(std::string binary)
      : AppSandbox(std::move(binary), {.name = "soak", .own_runtime_dir = false}) {
    fs::create_directories(settings_dir());
    fs::create_directories(tmp());
  }
  fs::path settings_dir() const { return root() / "cfg" / "Sayloom"; }
  fs::path tmp() const { return root() / "tmp"; }
  bool recording_left() const {
    for (const auto& e : fs::directory_iterator(tmp())) {
      if (e.path().extension() == ".wav") return true;
    }
    return false;
  }
};

std::size_t count_in(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int dictations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int every = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  const char* other = std::getenv("SAYLOOM_SOAK_PROGRAM");
  SoakSandbox box(other != nullptr && *other != '\0' ? std::string(other)
                                                     : ::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD));
  sayloom::testing::TestBackend backend;
  SpeechMicrophone mic(box.root() / "pulse");
  if (!mic.has_speech() || !mic.wait_ready()) {
    fmt::print(stderr, "no speaking microphone\n");
    return 1;
  }
  const std::string piece = std::string(kSpoken) + " ";
  backend.script("POST", "/api/v1/transcribe",
                 sayloom::testing::Reply::json(200, R"({"text":")" + piece + R"(","words_used":5})"));
  std::ofstream(box.settings_dir() / "config.json")
      << R"({"backend_url":")" << backend.url()
      << R"(","language":"en","hotkey":"Control+Space","preset":"fast","remove_fillers":true,)"
         R"("launch_at_login":false,"has_completed_onboarding":true,"send_diagnostics":false})";
  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  if (!keyring.write("Sayloom", "app-jwt", kToken).ok()) {
    fmt::print(stderr, "no keyring\n");
    return 1;
  }

  ::setenv("PULSE_SERVER", mic.server().c_str(), 1);
  ::setenv("TMPDIR", box.tmp().c_str(), 1);
  const pid_t program = box.start();
  const fs::path report = box.root() / "entry.txt";
  pid_t entry = -1;
  auto finish = [&](int code) {
    if (code != 0) {
      const std::string log = box.log_text();
      fmt::print(stderr, "the program's log ends:\n{}\nxdotool: {}\n", log.substr(log.size() > 3000 ? log.size() - 3000 : 0),
                 read_whole_file(box.root() / "xdotool.out"));
    }
    if (entry > 0) sayloom::testing::app::stop(entry);
    sayloom::testing::app::stop(program);
    return code;
  };
  if (!eventually([&] { return box.log_has("hotkey \"Control+Space\" registered"); }, kPatience)) return finish(1);
  entry = spawn({::sayloom::testing::built_file(SAYLOOM_ENTRY_HELPER_IN_BUILD), "--report", report.string()},
                box.root() / "entry.out");
  if (!eventually([&] { return read_whole_file(box.root() / "entry.out").find("ready") != std::string::npos; },
                  kPatience) ||
      !eventually(entry_window_is_active, kPatience)) {
    fmt::print(stderr, "no entry\n");
    return finish(1);
  }

  HotkeyTrigger trigger(box, false);
  std::vector<std::pair<int, Reading>> readings;
  const auto started = std::chrono::steady_clock::now();
  fmt::print("bench_soak: {} dictations, private dirty memory (MB) every {}\n", dictations, every);
  std::fflush(stdout);
  for (int i = 1; i <= dictations; ++i) {
    if (!trigger.start_dictation()) {
      fmt::print(stderr, "dictation {} did not start\n", i);
      return finish(1);
    }
    mic.speak();
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    if (!trigger.stop_dictation()) {
      fmt::print(stderr, "dictation {} did not stop\n", i);
      return finish(1);
    }
    if (!eventually([&] { return count_in(read_whole_file(report), piece) >= static_cast<std::size_t>(i); },
                    kPatience)) {
      fmt::print(stderr, "dictation {}: the entry did not show the text\n", i);
      return finish(1);
    }
    // The job has ended (its WAV deleted) and the popup is gone; a press
    // right after the paste's keys may be lost, as the desktop tests know.
    eventually([&] { return !box.recording_left(); }, kPatience);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (i == 1 || i % every == 0 || i == dictations) {
      // The web process frees its garbage in its own time: the smallest of
      // five readings a second apart.
      Reading now;
      for (int k = 0; k < 5; ++k) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (const auto& [name, kb] : read_memory(program)) {
          auto [at, added] = now.emplace(name, kb);
          if (!added) at->second = std::min(at->second, kb);
        }
      }
      std::string line = fmt::format("  {:5} dictations ({:5.0f} s):", i,
                                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      for (const auto& [name, kb] : now) line += fmt::format("  {} {:.1f}", name, kb / 1024.0);
      fmt::print("{}\n", line);
      std::fflush(stdout);
      readings.emplace_back(i, std::move(now));
    }
  }

  // Growth from the first reading after warm-up to the last.
  const auto first = std::find_if(readings.begin(), readings.end(), [&](const auto& r) { return r.first >= every; });
  if (first != readings.end() && first->first < readings.back().first) {
    const auto& last = readings.back();
    const double span = last.first - first->first;
    fmt::print("growth from dictation {} to {}:\n", first->first, last.first);
    for (const auto& [name, kb] : last.second) {
      auto was = first->second.find(name);
      if (was == first->second.end()) continue;
      const double kb_per_100 = (kb - was->second) * 100.0 / span;
      fmt::print("  {:<24} {:7.1f} -> {:7.1f} MB, {:+8.1f} kB per 100 dictations\n", name, was->second / 1024.0,
                 kb / 1024.0, kb_per_100);
    }
  }
  return finish(0);
}
