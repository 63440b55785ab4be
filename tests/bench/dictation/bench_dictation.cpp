// Benchmark (not a test): on the dictation desktop (with_display.sh
// --openbox --keyring: Xvfb, openbox, keyring) with a speaking microphone, the test backend and a
// focused GTK entry, the `sayloom` program with preset "fast":
//   - stop to text: from the stop request to the text showing in the entry;
//   - from the program's log (millisecond stamps), stop invoked -> Ctrl+V and
//     where that goes: the recorder's finalize wait
//     (stop invoked -> "recording finalized"), the upload and reply
//     ("recording finalized" -> "transcribed"), the paste ("transcribed" ->
//     "Ctrl+V dispatched");
//   - a plain `curl -F file=@same.wav` upload of the same recording to the
//     same backend, and the ratio of the medians.
//
//   bench_dictation [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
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
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds of the day of a log line "YYYY-MM-DD HH:MM:SS.mmm [...] ...".
std::optional<double> line_ms(const std::string& line) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (line.size() < 23 || std::sscanf(line.c_str() + 11, "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return std::nullopt;
  return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
}

// The time of the first line after `from` (a line index) that contains
// `needle`; its index in `at`.
std::optional<double> find_after(const std::vector<std::string>& lines, std::size_t from, const std::string& needle,
                                 std::size_t* at = nullptr) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(needle) != std::string::npos) {
      if (at != nullptr) *at = i;
      return line_ms(lines[i]);
    }
  }
  return std::nullopt;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  Sandbox box;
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
         R"("launch_at_login":false,"has_completed_onboarding":false,"send_diagnostics":false})";
  box.page_script(kCommandPageScript);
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
    if (entry > 0) sayloom::testing::app::stop(entry);
    sayloom::testing::app::stop(program);
    return code;
  };
  if (!eventually([&] { return box.log_has("page-test onboarding: ready"); }, kPatience)) return finish(1);
  entry = spawn(
      {::sayloom::testing::built_file(SAYLOOM_ENTRY_HELPER_IN_BUILD), "--report", report.string()},
      box.root() / "entry.out");
  if (!eventually([&] { return read_whole_file(box.root() / "entry.out").find("ready") != std::string::npos; },
                  kPatience) ||
      !eventually(entry_window_is_active, kPatience)) {
    return finish(1);
  }

  CommandTrigger trigger(box);
  std::vector<double> stop_to_text, stop_to_keys, finalize, upload, paste;
  std::string expected;
  for (int i = 0; i < rounds; ++i) {
    if (!trigger.start_dictation()) return finish(1);
    mic.speak();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    expected += piece;
    const auto start = Clock::now();
    trigger.request_stop();
    if (!eventually([&] { return read_whole_file(report) == expected; }, kPatience)) {
      fmt::print(stderr, "the entry did not show the text: {}\n", read_whole_file(report));
      return finish(1);
    }
    stop_to_text.push_back(ms_since(start));
    // Let the job end (its WAV deleted) before the next round.
    eventually([&] { return box.recordings().empty(); }, kPatience);
  }

  // The log's view of each round.
  const auto lines = lines_of(box.log_text());
  std::size_t at = 0;
  for (int i = 1; i <= rounds; ++i) {
    std::size_t stop_at = 0;
    auto stopping = find_after(lines, at, fmt::format("page-test onboarding: stopping {}", i), &stop_at);
    std::size_t fin_at = 0;
    auto finalized = find_after(lines, stop_at, "recording finalized: ", &fin_at);
    std::size_t tr_at = 0;
    auto transcribed = find_after(lines, fin_at, "transcribed ", &tr_at);
    auto pasted = find_after(lines, tr_at, "paste: Ctrl+V dispatched", &at);
    if (!stopping || !finalized || !transcribed || !pasted) continue;
    finalize.push_back(*finalized - *stopping);
    upload.push_back(*transcribed - *finalized);
    paste.push_back(*pasted - *transcribed);
    stop_to_keys.push_back(*pasted - *stopping);
  }

  // The same recording uploaded by curl.
  std::vector<double> curl_ms, curl_own_ms;
  std::string wav;
  for (const auto& r : backend.requests())
    if (r.path == "/api/v1/transcribe" && !r.parts.empty()) wav = r.parts[0].content;
  const fs::path wav_file = box.root() / "same.wav";
  std::ofstream(wav_file, std::ios::binary) << wav;
  const std::string url = backend.url() + "/api/v1/transcribe";
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const int rc = run({"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "-H", std::string("Authorization: Bearer ") + kToken, "-F",
                        "file=@" + wav_file.string() + ";filename=audio.wav;type=audio/wav", "-F", "preset=fast", "-F",
                        "language=en", url},
                       box.root() / "curl.out");
    if (rc != 0) {
      fmt::print(stderr, "curl failed: {}\n", rc);
      return finish(1);
    }
    curl_ms.push_back(ms_since(start));
    curl_own_ms.push_back(std::atof(read_whole_file(box.root() / "curl.out").c_str()) * 1000.0);
  }

  fmt::print("bench_dictation: {} rounds, {:.1f} s of 16 kHz audio per upload ({} bytes)\n", rounds,
             static_cast<double>(wav.size() > 44 ? wav.size() - 44 : 0) / 32000.0, wav.size());
  fmt::print("  stop -> text in the entry      median {:8.1f} ms\n", median(stop_to_text));
  fmt::print("    (the page trigger polls every 50 ms; from the log, without it:)\n");
  fmt::print("  stop invoked -> Ctrl+V (log)   median {:8.1f} ms\n", median(stop_to_keys));
  fmt::print("    finalize wait (log)          median {:8.1f} ms\n", median(finalize));
  fmt::print("    upload + reply (log)         median {:8.1f} ms\n", median(upload));
  fmt::print("    paste until Ctrl+V (log)     median {:8.1f} ms\n", median(paste));
  fmt::print("  curl -F file=@same.wav         median {:8.1f} ms (process included)\n", median(curl_ms));
  fmt::print("    curl's own time_total        median {:8.1f} ms\n", median(curl_own_ms));
  fmt::print("  ratio stop->text / curl               {:8.2f}\n", median(stop_to_text) / std::max(median(curl_ms), 0.001));
  fmt::print("  ratio stop invoked->Ctrl+V / curl     {:8.2f}\n", median(stop_to_keys) / std::max(median(curl_ms), 0.001));
  return finish(0);
}
