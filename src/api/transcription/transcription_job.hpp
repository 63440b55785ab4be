// The transcription job: one finished recording becomes inserted text.
//
//   app.runtime().spawn("transcribe_and_paste",
//       transcribe_and_paste(&app, config_copy, http, wav_path, translate_to));
//
// transcribe_steps, in order: read the token ("not signed in" when none);
// read the WAV ("read <path>"); POST it to /api/v1/transcribe as
// multipart/form-data with the parts "file" (audio.wav, audio/wav), "preset"
// and "language" (empty with auto_language) ("POST /transcribe" when not
// sent or no reply; "transcribe HTTP <status text>: <body>" for a status
// outside 200-299; "decode /transcribe" for a body that is not a
// TranscribeResponse); log the word counts; emit "transcribe-ok"; discard a
// trimmed transcript under 2 characters (popup hidden, WAV deleted); clean
// up or translate unless the preset is exactly "fast" and nothing is armed
// (a failed clean-up keeps the raw transcript); stop on an empty cleaned
// text (popup hidden, WAV deleted); hide the popup, take the paste turn
// (after earlier dictations' pastes, and once no hotkey's key is held down:
// paste/paste_turn.hpp) and paste ("paste insert"), keeping the turn until
// the application has taken the text; emit "paste-done"; toast for 3000 ms
// when the text only went to the clipboard; append the history entry (a
// failure is only a warning); telemetry; delete the WAV.
//
// transcribe_and_paste wraps the steps: a failure is logged once at error
// level, target sayloom_lib::audio, "transcribe/paste failed: {:?}", and
// emitted as "transcribe-error" with its outermost message; the WAV then
// stays. In every case it then waits 1.1 s on the runtime's clock and hides
// the popup unless a new recording has started (the recording flag is set).
//
// At a quit (api/transcription/recording_ledger.hpp): a job that has not
// got its transcript yet when the program quits stops there and pastes
// nothing; the quit reports it dropped with its WAV kept, and the job logs
// no failure of its own.
//
// Uses from the application: the token store (auth/app_token_store.hpp), the
// file system and environment (platform/app_files.hpp), the text insertion
// (paste/app_text_insertion.hpp), the AppState recording flag, the window
// helpers and the event broadcast.
//
// Threads: a task on any runtime worker. The credential read, the paste, the
// foreground query and the history write are blocking calls on that worker;
// the WAV read and deletion run on the runtime's blocking pool. Locks: none
// while it works (it uses its own settings copy and the shared client, which
// needs none); the recording flag's lock once, at the very end, released
// before the popup is hidden.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "net/http_client.hpp"
#include "platform/shell.hpp"
#include "runtime/task.hpp"

namespace sayloom::api {

inline constexpr std::string_view kTranscribeOkEvent = "transcribe-ok";
inline constexpr std::string_view kTranscribeErrorEvent = "transcribe-error";
inline constexpr std::string_view kPasteDoneEvent = "paste-done";
// Before the final look at the recording flag.
inline constexpr std::chrono::milliseconds kFinalHideDelay{1100};
inline constexpr std::uint64_t kClipboardToastMs = 3000;

// Number of words separated by Unicode white space.
std::uint64_t count_words(std::string_view text);

rt::Task<Result<void>> transcribe_steps(platform::App* app, config::Config config,
                                        std::shared_ptr<net::HttpClient> http,
                                        std::filesystem::path wav_path,
                                        std::optional<std::string> translate_to);

rt::Task<void> transcribe_and_paste(platform::App* app, config::Config config,
                                    std::shared_ptr<net::HttpClient> http,
                                    std::filesystem::path wav_path,
                                    std::optional<std::string> translate_to);

}  // namespace sayloom::api
