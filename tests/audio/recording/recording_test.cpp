// The recording state machine through its commands and hotkey tasks, on the
// fake audio host, the fake shell on virtual time and the test backend.
#include "audio/recording/recording.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "api/transcription/translation_arming.hpp"
#include "audio/wav_writer.hpp"
#include "dictation_fixture.hpp"

namespace sayloom::recording {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Reply;

class Recording : public test_support::DictationFixture {
 protected:
  // Started recorder threads, and whether the next launch is refused.
  std::atomic<int> launches{0};
  std::atomic<bool> refuse_launch{false};
  // A launch that keeps the recorder's ends here instead of starting it.
  std::atomic<bool> hold_launch{false};
  std::mutex held_mutex;
  std::vector<audio::FinalizeSender> held_finalizers;
  std::vector<audio::StopReceiver> held_stops;
  std::vector<Result<audio::ReservedWav>> held_files;
  // A first launch that waits for the test: a start that is slow to finish.
  std::atomic<bool> gate_first_launch{false};
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();

  Recording() {
    register_recorder_launcher(
        app, [this](audio::MicEnv mic, std::optional<std::string> preferred, Result<audio::ReservedWav> wav,
                    audio::StopReceiver stop_rx, audio::FinalizeSender finalize_tx) -> Result<void> {
          if (refuse_launch) return Error("failed to spawn thread: Resource temporarily unavailable");
          if (++launches == 1 && gate_first_launch) gate.wait();
          if (hold_launch) {
            std::lock_guard lock(held_mutex);
            held_finalizers.push_back(std::move(finalize_tx));
            held_stops.push_back(std::move(stop_rx));
            held_files.push_back(std::move(wav));
            return {};
          }
          return audio::spawn_recorder_thread(std::move(mic), std::move(preferred), std::move(wav),
                                              std::move(stop_rx), std::move(finalize_tx));
        });
    backend.set_default_reply(Reply::json(200, R"({"text":"hello world","words_used":7,"words_limit":1000})"));
  }

  Result<lib::Reply> start() {
    auto reply = command(cmd_start_recording, "cmd_start_recording");
    return reply;
  }
  Result<lib::Reply> stop() { return command(cmd_stop_recording, "cmd_stop_recording"); }
  Result<lib::Reply> arm(nlohmann::json target) {
    nlohmann::json args = nlohmann::json::object();
    if (!target.is_discarded()) args["target"] = std::move(target);
    return command(api::cmd_arm_translate, "cmd_arm_translate", std::move(args));
  }
  // Waits until the recorder of the n-th recording (from 0) captures.
  void wait_capturing(std::size_t n) { ASSERT_NE(host->wait_for_stream(n, std::chrono::seconds(30)), nullptr); }

  std::string upload_preset() {
    for (const auto& r : backend.requests())
      if (r.path == "/api/v1/transcribe" && r.parts.size() == 3) return r.parts[1].content;
    return "";
  }
  std::vector<testing::RecordedRequest> cleanups() {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : backend.requests())
      if (r.path == "/api/v1/cleanup") out.push_back(r);
    return out;
  }
};

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

TEST_F(Recording, CommandsRecordUploadPasteAndCleanUp) {
  ASSERT_TRUE(start().ok());
  EXPECT_TRUE(flag());
  EXPECT_THAT(events(), ElementsAre("recording-started"));
  EXPECT_NE(app.fake_window("popup"), nullptr);
  wait_capturing(0);
  const auto files_while_recording = wav_files();
  ASSERT_EQ(files_while_recording.size(), 1u);
  const std::string name = *files_while_recording.begin();
  EXPECT_THAT(name, ::testing::MatchesRegex("sayloom-[0-9]{8}-[0-9]{6}\\.wav"));
  EXPECT_EQ(logs.count("recording \u2192 " + (tmp_dir() / name).string()), 1u);

  clock->advance(std::chrono::seconds(1));
  auto stopped = stop();
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*stopped, lib::Reply(nullptr));
  EXPECT_FALSE(flag());
  ASSERT_TRUE(settle());

  EXPECT_THAT(events(), ElementsAre("recording-started", "recording-stopped", "transcribe-ok", "paste-done"));
  EXPECT_THAT(desktop.journal_with_prefix("clipboard.write"), ElementsAre("clipboard.write hello world"));
  EXPECT_TRUE(wav_files().empty());
  EXPECT_EQ(logs.count("recording finalized: 3244 bytes (" + (tmp_dir() / name).string() + ")"), 1u);
  EXPECT_EQ(logs.count("dispatching " + (tmp_dir() / name).string() + " for transcription"), 1u);

  // What went up: the recorder's 16 kHz mono file, whole.
  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].parts.size(), 3u);
  const std::string& wav = requests[0].parts[0].content;
  ASSERT_EQ(wav.size(), 44u + 3200u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(wav, 24), 16000u);
  EXPECT_EQ(u32_at(wav, 40), 3200u);
  EXPECT_TRUE(fs::exists(history_file()));
}

// ---- clips that are too short ----

TEST_F(Recording, ClipsUnder600msAreDiscardedInVirtualTime) {
  struct Case {
    std::chrono::milliseconds held;
    bool discarded;
  };
  for (const Case& c : {Case{std::chrono::milliseconds(590), true}, Case{std::chrono::milliseconds(600), false}}) {
    SCOPED_TRACE(c.held.count());
    const std::size_t n = static_cast<std::size_t>(launches.load());
    app.clear_calls();
    const std::size_t events_before = events().size();
    ASSERT_TRUE(start().ok());
    wait_capturing(n);
    ASSERT_TRUE(arm("de").ok());
    clock->advance(c.held);
    ASSERT_TRUE(stop().ok());
    ASSERT_TRUE(settle());
    auto later = events();
    later.erase(later.begin(), later.begin() + static_cast<std::ptrdiff_t>(events_before));
    if (c.discarded) {
      EXPECT_THAT(later, ElementsAre("recording-started"));
      EXPECT_EQ(logs.count("clip too short (0.59 s) \u2014 discarding accidental tap"), 1u);
      EXPECT_EQ(count_calls("hide popup"), 1u);
      EXPECT_EQ(armed(), std::optional<std::string>("de"));  // left in place
      EXPECT_EQ(backend.request_count(), 0u);
    } else {
      EXPECT_THAT(later, ElementsAre("recording-started", "recording-stopped", "transcribe-ok", "paste-done"));
      EXPECT_EQ(armed(), std::nullopt);  // taken by the dispatch
    }
    EXPECT_TRUE(wav_files().empty());
  }
}

// ---- waiting for the recorder ----

TEST_F(Recording, ARecorderThatNeverSignalsCostsFiveSecondsAndAWarning) {
  hold_launch = true;
  ASSERT_TRUE(start().ok());
  clock->advance(std::chrono::seconds(2));
  auto stopping = std::async(std::launch::async, [&] { return stop(); });
  ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(clock->sleepers(), 1u);
  EXPECT_EQ(logs.count("WAV finalize signal timed out"), 0u);
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(stopping.get().ok());
  EXPECT_EQ(logs.count("WAV finalize signal timed out (5s) \u2014 proceeding anyway"), 1u);
  EXPECT_EQ(logs.count("could not stat recording "), 0u);  // the reserved file is there (empty)
  ASSERT_TRUE(settle());
  EXPECT_THAT(events(), ElementsAre("recording-started", "recording-stopped", "transcribe-ok", "paste-done"));
}

TEST_F(Recording, AMicrophoneThatCannotBeOpenedFailsTheJobLaterWithNoFile) {
  host->set_default(std::nullopt);
  ASSERT_TRUE(start().ok());
  EXPECT_THAT(events(), ElementsAre("recording-started"));
  ASSERT_TRUE(testing::eventually([&] { return logs.count("audio thread error: no default input device") == 1; }));
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(stop().ok());
  ASSERT_TRUE(settle());
  EXPECT_EQ(logs.count("could not stat recording "), 1u);
  EXPECT_THAT(events(), ElementsAre("recording-started", "recording-stopped", "transcribe-error"));
  EXPECT_THAT(payload("transcribe-error")->get<std::string>(), HasSubstr("read " + tmp_dir().string()));
  EXPECT_TRUE(wav_files().empty());
}

// ---- translation arming around one dictation ----

TEST_F(Recording, ArmTranslateRepliesWhatIsArmed) {
  EXPECT_EQ(*arm("de"), lib::Reply("de"));
  EXPECT_EQ(armed(), std::optional<std::string>("de"));
  EXPECT_EQ(*arm(" fr "), lib::Reply(" fr "));  // unchanged
  EXPECT_EQ(*arm(""), lib::Reply(nullptr));
  EXPECT_EQ(armed(), std::nullopt);
  ASSERT_TRUE(arm("de").ok());
  EXPECT_EQ(*arm(nullptr), lib::Reply(nullptr));
  ASSERT_TRUE(arm("de").ok());
  EXPECT_EQ(*arm(nlohmann::json::value_t::discarded), lib::Reply(nullptr));  // key missing
  auto refused = arm(5);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(), HasSubstr("invalid args `target` for command `cmd_arm_translate`"));
}

TEST_F(Recording, TheLastArmingDuringARecordingTranslatesIt) {
  backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Hallo Welt"})"));
  ASSERT_TRUE(arm("es").ok());  // before the start: cleared by it
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(armed(), std::nullopt);
  wait_capturing(0);
  ASSERT_TRUE(arm("fr").ok());
  ASSERT_TRUE(arm("de").ok());
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(stop().ok());
  ASSERT_TRUE(arm("it").ok());  // after the stop: not for this dictation
  ASSERT_TRUE(settle());
  auto sent = cleanups();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ((*sent[0].json)["translate_to"], "de");
  EXPECT_THAT(desktop.journal_with_prefix("clipboard.write"), ElementsAre("clipboard.write Hallo Welt"));
  EXPECT_EQ(armed(), std::optional<std::string>("it"));
  ASSERT_TRUE(start().ok());  // the next recording starts with nothing armed
  EXPECT_EQ(armed(), std::nullopt);
}

TEST_F(Recording, DisarmingBeforeTheStopLeavesAFastDictationUncleaned) {
  ASSERT_TRUE(start().ok());
  wait_capturing(0);
  ASSERT_TRUE(arm("de").ok());
  ASSERT_TRUE(arm(nullptr).ok());
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(stop().ok());
  ASSERT_TRUE(settle());
  EXPECT_TRUE(cleanups().empty());
  EXPECT_EQ(upload_preset(), "fast");
}

// ---- the flag protocol of the four entry points ----

TEST_F(Recording, CommandsChangeTheFlagFirstAndIgnoreRepeats) {
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(start().ok());  // already set: nothing happens
  EXPECT_EQ(launches.load(), 1);
  EXPECT_THAT(events(), ElementsAre("recording-started"));
  wait_capturing(0);
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(stop().ok());
  ASSERT_TRUE(stop().ok());  // already clear: reply null, nothing happens
  ASSERT_TRUE(settle());
  EXPECT_EQ(backend.request_count(), 1u);

  // A stop with the flag set but nothing registered clears the flag and tells why.
  set_flag(true);
  auto reply = stop();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), "no recording in progress");
  EXPECT_FALSE(flag());
}

TEST_F(Recording, ToggleStartsThenStopsAndSetsTheFlagAfterwards) {
  runtime.block_on(toggle_recording(&app));
  EXPECT_TRUE(flag());
  wait_capturing(0);
  clock->advance(std::chrono::seconds(1));
  runtime.block_on(toggle_recording(&app));
  EXPECT_FALSE(flag());
  ASSERT_TRUE(settle());
  EXPECT_THAT(events(), ElementsAre("recording-started", "recording-stopped", "transcribe-ok", "paste-done"));

  // A failed stop is dropped silently and leaves the flag set.
  set_flag(true);
  runtime.block_on(toggle_recording(&app));
  EXPECT_TRUE(flag());
  EXPECT_EQ(logs.count("no recording in progress"), 0u);
}

TEST_F(Recording, HoldReleaseStopsAndClearsTheFlagWhateverHappened) {
  runtime.block_on(stop_on_hold_release(&app));  // flag clear: nothing
  EXPECT_EQ(logs.count("hold-stop dispatch failed"), 0u);

  runtime.block_on(toggle_recording(&app));
  wait_capturing(0);
  clock->advance(std::chrono::seconds(1));
  runtime.block_on(stop_on_hold_release(&app));
  EXPECT_FALSE(flag());
  ASSERT_TRUE(settle());
  EXPECT_EQ(payload("paste-done").value_or(nullptr)["text"], "hello world");

  set_flag(true);
  runtime.block_on(stop_on_hold_release(&app));
  EXPECT_FALSE(flag());
  ASSERT_EQ(logs.count("hold-stop dispatch failed: no recording in progress"), 1u);
  for (const auto& r : logs.records()) {
    if (r.message.rfind("hold-stop", 0) == 0) {
      EXPECT_EQ(r.level, log::Level::Error);
      EXPECT_EQ(r.target, "sayloom_lib::hotkey");
    }
  }
}

// ---- mends ----

// Two recordings in the same second: the later one takes the next free name
// and never replaces the file of the earlier one, which a transcription job
// may still be reading.
TEST_F(Recording, ARecordingNeverTakesTheFileOfAnotherOne) {
  const auto now = std::chrono::system_clock::now();
  std::set<std::string> planted;
  for (int s = -1; s <= 3; ++s) {
    const std::string name = wav_stem(now + std::chrono::seconds(s)) + ".wav";
    if (planted.insert(name).second) std::ofstream(tmp_dir() / name) << "earlier recording";
  }
  hold_launch = true;  // keep the file as the reservation made it
  ASSERT_TRUE(start().ok());
  std::set<std::string> now_there = wav_files();
  ASSERT_EQ(now_there.size(), planted.size() + 1);
  std::string mine;
  for (const auto& n : now_there)
    if (!planted.contains(n)) mine = n;
  EXPECT_THAT(mine, ::testing::MatchesRegex("sayloom-[0-9]{8}-[0-9]{6}-2\\.wav"));
  EXPECT_EQ(fs::file_size(tmp_dir() / mine), 0u);
  EXPECT_EQ(fs::status(tmp_dir() / mine).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& n : planted) {
    std::ifstream in(tmp_dir() / n);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "earlier recording") << n;
  }
}

// Every recording ends (finalised, then discarded or dispatched) however the
// entry points overlap: a press that comes while another start is still
// under way waits for it and stops that recording, and a start that finds a
// recording still registered stops it instead of dropping it.
TEST_F(Recording, OverlappingStartsNeverLeaveARecordingBehind) {
  gate_first_launch = true;
  runtime.spawn("press 1", toggle_recording(&app));
  ASSERT_TRUE(testing::eventually([&] { return launches.load() == 1; }));
  runtime.spawn("press 2", toggle_recording(&app));
  // The second press either waits for the first start or has gone ahead.
  ASSERT_TRUE(testing::eventually([&] { return state().recording->waiters() == 1 || launches.load() == 2; }));
  open_gate.set_value();
  ASSERT_TRUE(settle());
  EXPECT_EQ(launches.load(), 1);
  EXPECT_FALSE(flag());
  EXPECT_FALSE(state().active_recording->lock_blocking()->wav_path.has_value());
  EXPECT_EQ(logs.count("recording \u2192"), 1u);
  EXPECT_EQ(logs.count("recording finalized"), 1u);
  EXPECT_TRUE(wav_files().empty());  // the short clip was discarded

  // Two starts without the flag (two callers that bypass it): the first
  // recording is finalised and dispatched, the second one stays registered.
  ASSERT_TRUE(runtime.block_on(start_recording(&app)).ok());
  wait_capturing(0);
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(runtime.block_on(start_recording(&app)).ok());
  ASSERT_TRUE(settle());
  EXPECT_EQ(logs.count("recording \u2192"), 3u);
  EXPECT_EQ(logs.count("recording finalized"), 2u);
  EXPECT_EQ(logs.count("dispatching "), 1u);
  EXPECT_TRUE(state().active_recording->lock_blocking()->wav_path.has_value());
  EXPECT_EQ(payload("paste-done").value_or(nullptr)["text"], "hello world");
  ASSERT_TRUE(runtime.block_on(stop_recording(&app)).ok());
  ASSERT_TRUE(settle());
  EXPECT_EQ(logs.count("recording finalized"), 3u);
}

// A recorder thread that cannot be started leaves nothing recording: the flag
// is clear again, so the next press starts instead of stopping.
TEST_F(Recording, ARecorderThatCannotStartLeavesTheFlagClear) {
  refuse_launch = true;
  ASSERT_TRUE(start().ok());
  EXPECT_FALSE(flag());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(wav_files().empty());
  EXPECT_EQ(logs.count("audio thread error: failed to spawn thread"), 1u);

  refuse_launch = false;
  ASSERT_TRUE(start().ok());
  EXPECT_TRUE(flag());
  wait_capturing(0);
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(stop().ok());
  ASSERT_TRUE(settle());
  EXPECT_THAT(events(), ElementsAre("recording-started", "recording-stopped", "transcribe-ok", "paste-done"));

  // The toggle task does not set the flag after a failed start either.
  refuse_launch = true;
  runtime.block_on(toggle_recording(&app));
  EXPECT_FALSE(flag());
}

// A backend that never answers holds no lock: the next dictations go through.
TEST_F(Recording, ABackendThatNeverAnswersBlocksNoOtherDictation) {
  backend.script("POST", "/api/v1/transcribe", Reply::never_answer());
  script_transcript(R"({"text":"second one"})");
  auto dictate = [&](std::size_t n) {
    ASSERT_TRUE(start().ok());
    wait_capturing(n);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(stop().ok());
  };
  dictate(0);
  ASSERT_TRUE(backend.wait_for_requests(1));
  dictate(1);
  ASSERT_TRUE(testing::eventually([&] { return payload("paste-done").has_value(); }));
  EXPECT_EQ((*payload("paste-done"))["text"], "second one");
  // Only the first one is left, still being uploaded.
  EXPECT_TRUE(testing::eventually([&] { return wav_files().size() == 1; }));

  backend.release_waiting();
  ASSERT_TRUE(settle());
  EXPECT_EQ(payload("transcribe-error"), nlohmann::json("POST /transcribe"));
  EXPECT_EQ(wav_files().size(), 1u);  // kept after the failure
}

TEST(RecordingName, ClipSecondsAndStem) {
  EXPECT_EQ(clip_seconds(std::chrono::milliseconds(600)), 0.6);
  EXPECT_LT(clip_seconds(std::chrono::nanoseconds(599'999'999)), 0.6);
  EXPECT_EQ(clip_seconds(std::chrono::seconds(3) + std::chrono::nanoseconds(5)), 3.000000005);
  EXPECT_THAT(wav_stem(std::chrono::system_clock::now()), ::testing::MatchesRegex("sayloom-[0-9]{8}-[0-9]{6}"));
}

}  // namespace
}  // namespace sayloom::recording
