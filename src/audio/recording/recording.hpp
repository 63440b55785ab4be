// The recording state machine: starting and stopping dictation recordings,
// and the four entry points that drive it (the hotkey's toggle and
// hold-release tasks, cmd_start_recording and cmd_stop_recording).
//
// start_recording: clears the armed translation, copies preferred_mic,
// reserves the WAV file "sayloom-<local %Y%m%d-%H%M%S>.wav" in the temporary
// directory (the next free "-2", "-3", ... when a recording of the same
// second holds that name; see audio/wav_file.hpp), logs "recording → <path>",
// starts the recorder thread, registers the recording in AppState's
// active_recording and, under that lock, shows the popup and emits
// "recording-started". A microphone that cannot be opened is not reported
// here (the recorder logs it). Only a recorder thread that cannot be started
// at all fails the start: it is logged, nothing is registered or shown.
//
// stop_recording: takes the registration, tells the recorder to stop,
// measures the clip, waits for the finalised file (at most 5 s; 120 ms when
// there is no signal to wait for), logs its size, discards clips under 0.6 s
// (popup hidden, file deleted) and hands every other clip to the
// transcription job (api/transcription) after "recording-stopped", with a
// copy of the settings, the shared HTTP client and the taken translation
// target. Fails only with "no recording in progress".
//
// At a quit (recording/quit.hpp) no recording starts ("the program is
// quitting") and a stop waits at most 2 s for its file, discards a clip too
// short as usual and keeps every other one where it is, logged as
// "recording kept at <path>: the quit cut it short, not transcribed"; it
// sends nothing for transcription. From its take (under the active
// recording's lock) to its end a stop is in the recording ledger
// (api/transcription/recording_ledger.hpp), so a quit that comes while it
// waits accounts for its file.
//
// A start never replaces a running recording: one that is still registered
// when a start registers its own is stopped like any other (finalised,
// then discarded or dispatched), never left to finalise a file nobody
// accounts for.
//
// Flag protocol: every entry point takes the recording flag's lock, decides
// on the flag and keeps the lock until its recording is registered (a start)
// or taken (a stop), so two entry points never act on the same reading. The
// commands change the flag first (cmd_start_recording clears it again when
// the start failed); the toggle task sets the flag after a start that worked
// or clears it when there was a recording to take; the hold-release task
// clears it whatever it found. The rest of a stop (the wait for the file,
// the discard or dispatch) runs after the lock is released.
//
// Threads: every function is a task on a runtime worker; the recorder runs on
// a thread of its own. Locks: AppState slots each only to read, replace or
// take its value, except active_recording, which a start holds while it
// shows the popup and emits "recording-started", and the recording flag,
// which the entry points hold around a start or a take (always taken first,
// so the other slots' locks are only ever taken inside it).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/recorder.hpp"
#include "core/error.hpp"
#include "lib/commands.hpp"
#include "platform/shell.hpp"
#include "runtime/task.hpp"
#include "state/app_state.hpp"

namespace sayloom::recording {

inline constexpr std::string_view kRecordingStartedEvent = "recording-started";
inline constexpr std::string_view kRecordingStoppedEvent = "recording-stopped";
inline constexpr std::string_view kNoRecording = "no recording in progress";
inline constexpr std::string_view kQuitting = "the program is quitting";
// Why a recording stays at the quit: "recording kept at <path>: <why>".
inline constexpr std::string_view kCutShortByQuit = "the quit cut it short, not transcribed";
inline constexpr std::string_view kQuitBeforeFinalized = "the quit came before it was finalized";
inline constexpr std::string_view kWavStemPrefix = "sayloom-";
inline constexpr std::string_view kWavTimePattern = "%Y%m%d-%H%M%S";
inline constexpr std::chrono::seconds kFinalizeWait{5};
inline constexpr std::chrono::milliseconds kNoSignalPause{120};
inline constexpr std::chrono::seconds kQuitFinalizeWait{2};
inline constexpr double kMinClipSeconds = 0.6;

// Starts the recorder thread (audio::spawn_recorder_thread in the program).
using RecorderLauncher = std::function<Result<void>(
    audio::MicEnv env, std::optional<std::string> preferred_mic, Result<audio::ReservedWav> wav,
    audio::StopReceiver stop_rx, audio::FinalizeSender finalize_tx)>;

// Tests: replaces how recorder threads are started for this application
// (registered once, before the first start).
bool register_recorder_launcher(platform::App& app, RecorderLauncher launcher);

// The WAV file's stem for a local time: "sayloom-%Y%m%d-%H%M%S".
std::string wav_stem(std::chrono::system_clock::time_point when);

// Clip length in seconds (seconds plus nanoseconds / 10^9).
double clip_seconds(rt::Duration elapsed);

rt::Task<Result<void>> start_recording(platform::App* app);
rt::Task<Result<void>> stop_recording(platform::App* app);
// stop_recording in its two halves: take the registration and tell its
// recorder to stop; then wait for the file, log its size and discard or
// dispatch it ("no recording in progress" when nothing was taken).
rt::Task<state::ActiveRecording> take_recording(platform::App* app);
rt::Task<Result<void>> finish_stop(platform::App* app, state::ActiveRecording taken);

// The hotkey thread's tasks.
rt::Task<void> toggle_recording(platform::App* app);
rt::Task<void> stop_on_hold_release(platform::App* app);

// Reply null in every case.
rt::Task<Result<lib::Reply>> cmd_start_recording(lib::CommandContext ctx);
// Reply null, or "no recording in progress".
rt::Task<Result<lib::Reply>> cmd_stop_recording(lib::CommandContext ctx);

}  // namespace sayloom::recording
