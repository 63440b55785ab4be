// The program told to end (SIGTERM at the end of the session, SIGHUP, Ctrl+C's
// SIGINT) while it records, or while the recording it has just made waits
// for its transcript. The dictation is started and stopped with real taps of
// the hotkey (xdotool) on a desktop with a window manager, the microphone
// speaks, and the test backend takes its time to answer.
//
// Whatever the signal, the program ends with code 0 and every recording's
// file is accounted for in the log: the one in progress is finalised (its
// header gives the size of its samples) and kept with a line naming it; a
// transcription cut short is said to be dropped, its file kept. Nothing is
// pasted and nothing more is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/recording/desktop/dictation_app_fixture.hpp"
#include "platform/linux/secret/secret_credentials.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/dictation_desktop/dictation_desktop.hpp"
#include "support/test_backend/test_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sayloom::testing::dictation;
using sayloom::testing::Reply;
using sayloom::testing::app::eventually;
using sayloom::testing::app::read_whole_file;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kRecordingLine = "recording \xE2\x86\x92 ";
// A clip shorter than this is taken for an accidental tap.
constexpr std::chrono::milliseconds kLongerThanATap{1000};
// The backend's answer comes long after the quit.
constexpr std::chrono::seconds kBackendDelay{60};

enum class Phase { Recording, Transcribing };

struct Case {
  int signal;
  Phase phase;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const char* signal = info.param.signal == SIGTERM  ? "Sigterm"
                       : info.param.signal == SIGINT ? "Sigint"
                                                     : "Sighup";
  return std::string(signal) +
         (info.param.phase == Phase::Recording ? "WhileRecording" : "WhileTranscribing");
}

// The paths of every "recording → <path>" line.
std::vector<std::string> recorded_paths(const std::string& log) {
  std::vector<std::string> out;
  const std::string needle = kRecordingLine;
  for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
    const std::size_t start = at + needle.size();
    out.push_back(log.substr(start, log.find('\n', start) - start));
  }
  return out;
}

std::uintmax_t size_of(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The fixture's backend answers at once: this one answers long after the
// quit, and the program's settings point to it.
class QuitDuringDictation : public Dictation, public ::testing::WithParamInterface<Case> {
 protected:
  sayloom::testing::TestBackend slow_backend;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Dictation::SetUp());
    Reply slow = Reply::json(
        200, std::string(R"({"text":")") + kSpoken + R"(","words_used":5,"words_limit":1000})");
    slow.delay = kBackendDelay;
    slow_backend.script("POST", "/api/v1/transcribe", slow);
    std::ofstream(box.settings_dir() / "config.json")
        << R"({"backend_url":")" << slow_backend.url()
        << R"(","language":"en","hotkey":"Control+Space","preset":"balanced","remove_fillers":true,)"
           R"("launch_at_login":false,"has_completed_onboarding":false,"send_diagnostics":false})";
  }

  std::size_t requests_to_slow(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : slow_backend.requests()) n += r.path == path ? 1 : 0;
    return n;
  }
};

TEST_P(QuitDuringDictation, EveryRecordingIsAccountedForInTheLog) {
  const Case c = GetParam();
  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  ASSERT_TRUE(keyring.write("Sayloom", "app-jwt", kToken).ok());
  ASSERT_NO_FATAL_FAILURE(start_program_and_entry());

  HotkeyTrigger hotkey(box, false);
  ASSERT_TRUE(hotkey.start_dictation()) << box.log_text();
  const auto started = std::chrono::steady_clock::now();
  mic->speak();
  const std::vector<std::string> paths = recorded_paths(box.log_text());
  ASSERT_EQ(paths.size(), 1u) << box.log_text();
  const fs::path wav = paths[0];
  // Speech reaches the file, and the clip is longer than a tap.
  ASSERT_TRUE(eventually([&] { return size_of(wav) > 44 + 16000; }, kPatience)) << box.log_text();
  std::this_thread::sleep_until(started + kLongerThanATap);

  std::string kept_line;
  if (c.phase == Phase::Recording) {
    kept_line = "recording kept at " + wav.string() + ": the quit cut it short, not transcribed";
  } else {
    ASSERT_TRUE(hotkey.stop_dictation()) << box.log_text();
    ASSERT_TRUE(slow_backend.wait_for_requests(1)) << box.log_text();
    kept_line = "transcription dropped by the quit \xE2\x80\x94 recording kept at " + wav.string();
  }

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(program, c.signal), 0);
  const auto code = sayloom::testing::app::wait_exit(program, kPatience);
  ASSERT_TRUE(code.has_value()) << box.log_text();
  program = -1;
  // For the record, not a check: how long the program took to end.
  std::printf("ended %lld ms after the signal\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - signalled)
                                         .count()));
  EXPECT_EQ(*code, 0);

  const std::string log = box.log_text();
  EXPECT_THAT(log, HasSubstr(kept_line));
  EXPECT_THAT(log, HasSubstr("recording finalized: " + std::to_string(size_of(wav)) + " bytes (" +
                             wav.string()));
  EXPECT_THAT(log, Not(HasSubstr("transcribe/paste failed")));
  EXPECT_EQ(recorded_paths(log).size(), 1u);
  EXPECT_THAT(box.recordings(), ::testing::ElementsAre(wav.filename().string()));

  // The kept file is whole: its header gives the size of its samples.
  const std::string bytes = read_whole_file(wav);
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
  auto pcm = parse_wav(bytes);
  ASSERT_TRUE(pcm.has_value());
  EXPECT_GT(pcm->samples.size(), 16000u);

  // Nothing more went to the backend, and nothing reached the entry.
  EXPECT_EQ(requests_to_slow("/api/v1/transcribe"), c.phase == Phase::Recording ? 0u : 1u);
  EXPECT_EQ(requests_to_slow("/api/v1/cleanup"), 0u);
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_EQ(read_whole_file(entry_report), "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, QuitDuringDictation,
    ::testing::Values(Case{SIGTERM, Phase::Recording}, Case{SIGINT, Phase::Recording},
                      Case{SIGHUP, Phase::Recording}, Case{SIGTERM, Phase::Transcribing},
                      Case{SIGINT, Phase::Transcribing}, Case{SIGHUP, Phase::Transcribing}),
    case_name);

}  // namespace
