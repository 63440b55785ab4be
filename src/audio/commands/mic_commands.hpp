// The page commands of the microphone: the input-device list and the
// microphone test, and their wiring to the application (its audio host,
// runtime and event broadcast).
//
// Threads: the command bodies run as tasks on runtime workers; the device
// list goes through the runtime's blocking pool because it waits on the
// audio server. The settings-window watch runs on the main thread. Locks:
// cmd_start_mic_test holds the AppState config lock only to copy
// `preferred_mic`; the meter's own locks are described in audio/meter.hpp.
#pragma once

#include <memory>

#include "audio/mic_env.hpp"
#include "core/error.hpp"
#include "lib/commands.hpp"
#include "platform/audio.hpp"
#include "platform/shell.hpp"
#include "runtime/task.hpp"

namespace sayloom::audio {

// The application's audio host: the one registered in its managed state,
// else a PulseAudio host created and registered on first use.
Result<std::shared_ptr<platform::audio::AudioHost>> app_audio_host(platform::App& app);

// What the recorder and the meter need, taken from the application (which
// lives as long as the process).
Result<MicEnv> app_mic_env(platform::App& app);

// Makes sure the microphone test stops when the settings window is
// destroyed, so the microphone is never left open with no page showing it.
// Installed once per application; hiding the window or switching tabs
// leaves the test running.
void watch_settings_window(platform::App& app);

// Reply: the device names as a JSON array of strings; on failure "enum devices".
rt::Task<Result<lib::Reply>> cmd_list_audio_devices(lib::CommandContext ctx);
// Starts the meter on the configured `preferred_mic`; reply null.
rt::Task<Result<lib::Reply>> cmd_start_mic_test(lib::CommandContext ctx);
// Stops the meter, if one runs; reply null.
rt::Task<Result<lib::Reply>> cmd_stop_mic_test(lib::CommandContext ctx);

}  // namespace sayloom::audio
