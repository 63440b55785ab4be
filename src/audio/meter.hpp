// The microphone test: while it runs, the level of the chosen microphone is
// published as "mic-level" every 50 ms. Nothing is recorded.
//
// At most one meter runs: the process-wide stop slot holds the stop sender
// of the meter started last. Starting stops the running meter and installs
// the new one under the slot's lock, so two starts at the same time can
// never leave a meter without a way to stop it.
//
// Threads: start_mic_meter / stop_mic_meter from any thread (tasks
// included: they never wait). Each meter runs on its own detached plain
// thread; on_meter_data / on_meter_error on the audio system's thread.
// Locks: the stop slot's mutex, held while the old meter is told to stop,
// the new sender stored and the new thread started; the level cell's mutex,
// held to store or read one value. Neither is held with the other.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "audio/capture.hpp"
#include "audio/mic_env.hpp"
#include "audio/recorder.hpp"
#include "core/error.hpp"
#include "platform/audio.hpp"

namespace sayloom::audio {

// Stops a running meter, then starts a new meter thread on `device_name` (or
// the default input device). Failures only show in the log.
void start_mic_meter(const MicEnv& env, std::optional<std::string> device_name);

// Tells the running meter, if any, to stop.
void stop_mic_meter();

// The meter thread's work: opens the device, then publishes the level every
// 50 ms until a stop message arrives. Errors: those of pick_input_device,
// context "default input config", "unsupported sample format", the audio
// system's text for a stream that cannot be built, context
// "start meter stream".
Result<void> run_mic_meter(const MicEnv& env, const std::optional<std::string>& device_name,
                           StopReceiver& stop_rx);

// Runs run_mic_meter and logs its error as "mic meter thread: {:?}".
void mic_meter_thread_main(MicEnv env, std::optional<std::string> device_name,
                           StopReceiver stop_rx);

// The level of one buffer (RMS over every sample of every channel, capped at
// 1); an empty buffer leaves the cell unchanged.
void on_meter_data(LevelCell& level, std::span<const std::int16_t> samples);
void on_meter_data(LevelCell& level, std::span<const float> samples);

// Logs "mic-meter stream error: {}"; the meter goes on.
void on_meter_error(const platform::audio::StreamError& error);

// The value the meter publishes: min(level * 4, 1), single precision.
float meter_value(float level);

}  // namespace sayloom::audio
