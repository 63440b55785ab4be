// The recordings at the quit, on the fake audio host, the fake shell on
// virtual time and the test backend: every recording's file ends with a log
// line, nothing is sent for transcription at the quit and the quit takes at
// most 3 s.
#include "audio/recording/quit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "api/transcription/recording_ledger.hpp"
#include "audio/recording/recording.hpp"
#include "dictation_fixture.hpp"

namespace sayloom::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Reply;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Quit : public test_support::DictationFixture {
 protected:
  // true: recorders are not started; their ends are kept here, so their
  // files are never finalised.
  std::atomic<bool> hold_launch{false};
  std::mutex held_mutex;
  std::vector<audio::FinalizeSender> held_finalizers;
  std::vector<audio::StopReceiver> held_stops;
  std::vector<Result<audio::ReservedWav>> held_files;

  Quit() {
    register_recorder_launcher(app,
                               [this](audio::MicEnv mic, std::optional<std::string> preferred,
                                      Result<audio::ReservedWav> wav, audio::StopReceiver stop_rx,
                                      audio::FinalizeSender finalize_tx) -> Result<void> {
                                 if (hold_launch) {
                                   std::lock_guard lock(held_mutex);
                                   held_finalizers.push_back(std::move(finalize_tx));
                                   held_stops.push_back(std::move(stop_rx));
                                   held_files.push_back(std::move(wav));
                                   return {};
                                 }
                                 return audio::spawn_recorder_thread(
                                     std::move(mic), std::move(preferred), std::move(wav),
                                     std::move(stop_rx), std::move(finalize_tx));
                               });
    backend.set_default_reply(
        Reply::json(200, R"({"text":"hello world","words_used":7,"words_limit":1000})"));
  }

  Result<lib::Reply> start() { return command(cmd_start_recording, "cmd_start_recording"); }
  Result<lib::Reply> stop() { return command(cmd_stop_recording, "cmd_stop_recording"); }

  fs::path only_wav() {
    auto names = wav_files();
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? fs::path() : tmp_dir() / *names.begin();
  }

  // on_quit on a thread of its own, as the main thread runs it, while time
  // passes in 10 ms steps from the moment it has begun, but never more than
  // its 3 s and a margin for the steps before its timer was set: false when
  // it has not ended by then (a real minute later). `meanwhile` runs once
  // the quit has begun.
  bool quit(const std::function<void()>& meanwhile = {}) {
    auto quitting = std::async(std::launch::async, [&] { on_quit(app); });
    EXPECT_TRUE(testing::eventually([&] { return api::recording_ledger(app).quitting(); }));
    if (meanwhile) meanwhile();
    const rt::TimePoint limit = clock->now() + kQuitWait + 500ms;
    while (quitting.wait_for(2ms) != std::future_status::ready && clock->now() < limit) {
      if (clock->sleepers() > 0) clock->advance(std::min<rt::Duration>(10ms, limit - clock->now()));
    }
    if (quitting.wait_for(60s) != std::future_status::ready) return false;
    quitting.get();
    return true;
  }
};

// A quit ends every program: each case has an application of its own.
struct InProgressCase {
  std::chrono::milliseconds held;
  bool kept;
};

class QuitWhileRecording : public Quit, public ::testing::WithParamInterface<InProgressCase> {};

TEST_P(QuitWhileRecording, TheFileIsFinalisedThenKeptOrDiscardedAsTooShort) {
  const InProgressCase c = GetParam();
  ASSERT_TRUE(start().ok());
  ASSERT_NE(host->wait_for_stream(0, std::chrono::seconds(30)), nullptr);
  const fs::path wav = only_wav();
  clock->advance(c.held);

  ASSERT_TRUE(quit());
  EXPECT_FALSE(flag());
  EXPECT_EQ(count_log("recording finalized: 3244 bytes (" + wav.string() + ")"), 1u);
  if (c.kept) {
    EXPECT_EQ(
        count_log("recording kept at " + wav.string() + ": the quit cut it short, not transcribed"),
        1u);
    // Whole: the header gives the size of the samples.
    const std::string bytes = read_file(wav);
    ASSERT_EQ(bytes.size(), 3244u);
    EXPECT_EQ(u32_at(bytes, 4), 3236u);
    EXPECT_EQ(u32_at(bytes, 40), 3200u);
  } else {
    // 0.3 s and the moment the quit took to begin.
    EXPECT_EQ(count_log("clip too short (0.3"), 1u);
    EXPECT_EQ(count_log(" s) \u2014 discarding accidental tap"), 1u);
    EXPECT_EQ(count_log("recording kept at "), 0u);
    EXPECT_TRUE(wav_files().empty());
  }

  // Nothing went for transcription, and nothing starts any more.
  EXPECT_EQ(count_log("dispatching "), 0u);
  EXPECT_EQ(count_log(std::string(kDroppedByQuit)), 0u);
  ASSERT_TRUE(start().ok());
  EXPECT_FALSE(flag());
  ASSERT_TRUE(settle());
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(wav_files().size(), c.kept ? 1u : 0u);
  EXPECT_THAT(events(), ::testing::ElementsAre("recording-started"));
}

INSTANTIATE_TEST_SUITE_P(Clips, QuitWhileRecording,
                         ::testing::Values(InProgressCase{1000ms, true},
                                           InProgressCase{300ms, false}),
                         [](const ::testing::TestParamInfo<InProgressCase>& param_info) {
                           return std::string(param_info.param.kept ? "Kept" : "TooShort");
                         });

TEST_F(Quit, AJobWithoutItsTranscriptIsDroppedAndItsFileKept) {
  // The transcript comes a (real) second after the upload: after the quit.
  Reply late = Reply::json(200, R"({"text":"hello world","words_used":7,"words_limit":1000})");
  late.delay = 1000ms;
  backend.script("POST", "/api/v1/transcribe", late);
  ASSERT_TRUE(start().ok());
  ASSERT_NE(host->wait_for_stream(0, std::chrono::seconds(30)), nullptr);
  const fs::path wav = only_wav();
  clock->advance(1s);
  ASSERT_TRUE(stop().ok());
  ASSERT_TRUE(backend.wait_for_requests(1));

  ASSERT_TRUE(quit());
  EXPECT_EQ(count_log(std::string(kDroppedByQuit) + wav.string()), 1u);

  // The job that gets its transcript then pastes nothing and keeps the file.
  ASSERT_TRUE(settle());
  EXPECT_EQ(count_log("transcribed "), 0u);
  EXPECT_EQ(count_log("transcribe/paste failed"), 0u);
  EXPECT_EQ(count_log("recording kept at "), 1u);  // in the line above only
  EXPECT_EQ(wav_files(), std::set<std::string>{wav.filename().string()});
  EXPECT_TRUE(desktop.journal_with_prefix("clipboard.write").empty());
  EXPECT_THAT(events(), ::testing::ElementsAre("recording-started", "recording-stopped"));
}

TEST_F(Quit, AnUploadThatFailsDuringTheQuitIsOnlyReportedDropped) {
  // The quit waits for the file of a second recording (its recorder never
  // finalises it) while the first one's upload fails.
  backend.script("POST", "/api/v1/transcribe", Reply::never_answer());
  ASSERT_TRUE(start().ok());
  ASSERT_NE(host->wait_for_stream(0, std::chrono::seconds(30)), nullptr);
  const fs::path first = only_wav();
  clock->advance(1s);
  ASSERT_TRUE(stop().ok());
  ASSERT_TRUE(backend.wait_for_requests(1));

  hold_launch = true;
  ASSERT_TRUE(start().ok());
  clock->advance(1s);
  ASSERT_TRUE(quit([&] { backend.release_waiting(); }));
  ASSERT_TRUE(settle());

  EXPECT_EQ(count_log(std::string(kDroppedByQuit) + first.string()), 1u);
  EXPECT_EQ(count_log("transcribe/paste failed"), 0u);
  EXPECT_EQ(count_log("WAV finalize signal timed out (2s) \u2014 proceeding anyway"), 1u);
  EXPECT_EQ(count_log(": the quit cut it short, not transcribed"), 1u);
  EXPECT_TRUE(desktop.journal_with_prefix("clipboard.write").empty());
  EXPECT_EQ(backend.request_count(), 1u);
}

TEST_F(Quit, AStopStillWaitingForItsFileAfter3sIsReportedKept) {
  hold_launch = true;
  ASSERT_TRUE(start().ok());
  const fs::path wav = only_wav();
  clock->advance(1s);
  // A stop that began before the quit waits up to 5 s for the file.
  runtime.spawn("stop", stop_recording(&app));
  ASSERT_TRUE(clock->wait_for_sleepers(1));

  ASSERT_TRUE(quit());
  EXPECT_EQ(count_log("recordings still settling after 3s at quit"), 1u);
  EXPECT_EQ(
      count_log("recording kept at " + wav.string() + ": the quit came before it was finalized"),
      1u);

  // That stop ends later and does nothing more with the file.
  ASSERT_TRUE(settle());
  EXPECT_EQ(count_log("WAV finalize signal timed out (5s) \u2014 proceeding anyway"), 1u);
  EXPECT_EQ(count_log("recording kept at "), 1u);
  EXPECT_EQ(count_log("dispatching "), 0u);
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(wav_files(), std::set<std::string>{wav.filename().string()});
}

}  // namespace
}  // namespace sayloom::recording
