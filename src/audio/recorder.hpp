// The recorder: one thread per recording that captures the chosen or
// default microphone into a mono 16-bit WAV file at the device's rate or
// 16000 Hz, whichever is lower, and publishes "mic-level" every 50 ms until
// it is told to stop.
//
//   auto [stop_tx, stop_rx] = rt::channel<std::monostate>();
//   auto [finalize_tx, finalize_rx] = rt::oneshot<std::monostate>();
//   spawn_recorder_thread(env, preferred_mic, wav_path, std::move(stop_rx),
//                         std::move(finalize_tx));
//   ... stop_tx.send({}) (or drop stop_tx) ...
//   co_await finalize_rx.recv();   // the file is complete (or the recording failed)
//
// Threads: `recorder_thread_main` and `record_to_wav` block their own plain
// thread (never a runtime worker: the 50 ms wait uses Runtime::block_on).
// The capture callbacks run on the audio system's thread (capture.hpp for
// the locks). The recorder takes no lock of the application state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "audio/mic_env.hpp"
#include "audio/wav_file.hpp"
#include "core/error.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"

namespace sayloom::audio {

using StopReceiver = rt::Receiver<std::monostate>;
using FinalizeSender = rt::OneshotSender<std::monostate>;

// Opens the device, creates the file, captures until a stop message arrives
// or every stop sender is gone, then finalises the file. Errors carry the
// context of the step that failed ("enum devices", "default input config",
// "open wav writer", "start stream", "finalize wav") or the message
// "no default input device" / "unsupported sample format <name>" / the audio
// system's own text for a stream that cannot be built.
Result<void> record_to_wav(const MicEnv& env, const std::optional<std::string>& preferred_mic,
                           const std::filesystem::path& wav_path, StopReceiver& stop_rx);

// The same into a file reserved by the caller (wav_file.hpp): the writer
// takes over the reservation's descriptor at step "open wav writer"; a
// failed reservation fails that step with its error below the context. A
// reservation left unused (the device failed first) removes its file.
Result<void> record_to_wav(const MicEnv& env, const std::optional<std::string>& preferred_mic,
                           Result<ReservedWav>& wav, StopReceiver& stop_rx);

// The recorder thread's body: record_to_wav, its error logged as
// "audio thread error: {:?}", then the finalize signal in every case.
void recorder_thread_main(MicEnv env, std::optional<std::string> preferred_mic,
                          std::filesystem::path wav_path, StopReceiver stop_rx,
                          FinalizeSender finalize_tx);

void recorder_thread_main(MicEnv env, std::optional<std::string> preferred_mic,
                          Result<ReservedWav> wav, StopReceiver stop_rx, FinalizeSender finalize_tx);

// Starts recorder_thread_main on a new detached thread. When the system
// refuses a thread the error is returned and the finalize sender is dropped,
// which the stop path treats like a sent signal.
Result<void> spawn_recorder_thread(MicEnv env, std::optional<std::string> preferred_mic,
                                   std::filesystem::path wav_path, StopReceiver stop_rx,
                                   FinalizeSender finalize_tx);
// The same with a reserved file. A refused thread drops the reservation
// (its empty file is removed) and the finalize sender.
Result<void> spawn_recorder_thread(MicEnv env, std::optional<std::string> preferred_mic,
                                   Result<ReservedWav> wav, StopReceiver stop_rx,
                                   FinalizeSender finalize_tx);

}  // namespace sayloom::audio
