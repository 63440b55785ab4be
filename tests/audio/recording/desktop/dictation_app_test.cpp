// Dictation as the user meets it, end to end: the `sayloom` program runs on a
// desktop with a window manager (with_display.sh --openbox --keyring), its
// microphone is a private PulseAudio whose default source speaks espeak-ng speech, the
// backend is the scripted test backend, and a small GTK window holds the
// focused text entry that receives the dictation.
//
// The dictation is driven through a DictationTrigger (dictation_desktop.hpp):
// the hotkey tapped twice, the hotkey held while speaking, or the recording
// commands.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/secret/secret_credentials.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"
#include "support/dictation_desktop/dictation_desktop.hpp"
#include "support/test_backend/test_backend.hpp"
#include "audio/recording/desktop/dictation_app_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace sayloom::testing::dictation;
using sayloom::testing::Reply;
using sayloom::testing::TestBackend;
using sayloom::testing::app::eventually;
using sayloom::testing::app::read_whole_file;
using ::testing::HasSubstr;

enum class Trigger { HotkeyTapped, HotkeyHeld, Commands };

std::unique_ptr<DictationTrigger> make_trigger(Trigger kind, const Sandbox& box) {
  switch (kind) {
    case Trigger::HotkeyTapped: return std::make_unique<HotkeyTrigger>(box, false);
    case Trigger::HotkeyHeld: return std::make_unique<HotkeyTrigger>(box, true);
    case Trigger::Commands: break;
  }
  return std::make_unique<CommandTrigger>(box);
}

class DictationBy : public Dictation, public ::testing::WithParamInterface<Trigger> {};

TEST_P(DictationBy, SpeechEndsUpCleanedInTheFocusedEntry) {
  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  ASSERT_TRUE(keyring.write("Sayloom", "app-jwt", kToken).ok());
  ASSERT_NO_FATAL_FAILURE(start_program_and_entry());

  std::unique_ptr<DictationTrigger> made = make_trigger(GetParam(), box);
  DictationTrigger& trigger = *made;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(trigger.start_dictation()) << box.log_text();
  mic->speak();
  // The popup shows without taking the keyboard focus from the entry.
  EXPECT_TRUE(eventually([&] { return box.log_has("recording \xE2\x86\x92 "); }, kPatience));
  EXPECT_TRUE(eventually([] { return window_viewable("Sayloom"); }, kPatience));  // the popup
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(entry_window_is_active());
  ASSERT_TRUE(trigger.stop_dictation()) << box.log_text();
  const double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  ASSERT_TRUE(eventually([&] { return read_whole_file(entry_report) == kCleaned; }, kPatience))
      << "entry: " << read_whole_file(entry_report) << "\n"
      << box.log_text();
  EXPECT_TRUE(entry_window_is_active());

  // The upload: the recorder's 16 kHz mono file, about as long as the
  // recording was held, with speech in it; then the parts of the form.
  auto uploads = requests_to("/api/v1/transcribe");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("Authorization"), std::string("Bearer ") + kToken);
  ASSERT_EQ(uploads[0].parts.size(), 3u);
  auto pcm = parse_wav(uploads[0].parts[0].content);
  ASSERT_TRUE(pcm.has_value());
  EXPECT_EQ(pcm->rate, 16000u);
  EXPECT_EQ(pcm->channels, 1u);
  EXPECT_EQ(pcm->bits, 16u);
  const double seconds = static_cast<double>(pcm->samples.size()) / 16000.0;
  // The pipe source may hand over up to a pipe's worth (about 1.5 s) of
  // audio queued before the stream started.
  EXPECT_GT(seconds, 1.5);
  EXPECT_LT(seconds, held + 2.0);
  EXPECT_GT(rms(pcm->samples), 0.01);  // speech, not silence
  EXPECT_EQ(uploads[0].parts[1].name, "preset");
  EXPECT_EQ(uploads[0].parts[1].content, "balanced");
  EXPECT_EQ(uploads[0].parts[2].name, "language");
  EXPECT_EQ(uploads[0].parts[2].content, "en");
  auto cleanups = requests_to("/api/v1/cleanup");
  ASSERT_EQ(cleanups.size(), 1u);
  EXPECT_EQ((*cleanups[0].json)["transcript"], kSpoken);

  // History and the recording's file.
  ASSERT_TRUE(eventually([&] { return box.recordings().empty(); }, kPatience)) << box.log_text();
  auto history = nlohmann::json::parse(read_whole_file(box.settings_dir() / "history.json"));
  ASSERT_GE(history.size(), 1u);
  EXPECT_EQ(history[0]["raw_text"], kSpoken);
  EXPECT_EQ(history[0]["final_text"], kCleaned);
  EXPECT_EQ(history[0]["word_count"], 5);
  EXPECT_EQ(history[0]["translated"], false);
  EXPECT_THAT(history[0]["id"].get<std::string>(), ::testing::MatchesRegex("h-[0-9]+"));
  // The page hears of it a moment after the paste.
  EXPECT_TRUE(eventually([&] { return box.log_has("page-test onboarding: paste-done {\"outcome\":\"pasted\""); },
                         kPatience))
      << box.log_text();
}

INSTANTIATE_TEST_SUITE_P(Triggers, DictationBy,
                         ::testing::Values(Trigger::HotkeyTapped, Trigger::HotkeyHeld, Trigger::Commands),
                         [](const ::testing::TestParamInfo<Trigger>& param_info) {
                           switch (param_info.param) {
                             case Trigger::HotkeyTapped: return std::string("HotkeyTapped");
                             case Trigger::HotkeyHeld: return std::string("HotkeyHeld");
                             case Trigger::Commands: break;
                           }
                           return std::string("Commands");
                         });

TEST_F(Dictation, NobodySignedInKeepsTheRecordingAndSaysSo) {
  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  (void)keyring.remove("Sayloom", "app-jwt");
  ASSERT_NO_FATAL_FAILURE(start_program_and_entry());

  HotkeyTrigger trigger(box, false);
  ASSERT_TRUE(trigger.start_dictation()) << box.log_text();
  mic->speak();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(trigger.stop_dictation()) << box.log_text();

  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: transcribe-error \"not signed in\""); },
                         kPatience))
      << box.log_text();
  EXPECT_THAT(box.log_text(), HasSubstr("[ERROR] transcribe/paste failed: not signed in"));
  EXPECT_TRUE(requests_to("/api/v1/transcribe").empty());
  EXPECT_EQ(box.recordings().size(), 1u);  // kept
  EXPECT_EQ(read_whole_file(entry_report), "");
}

}  // namespace
