// What the recorder and the microphone meter use from the rest of the
// program, and the "mic-level" event both of them publish.
//
// Threads: a MicEnv is copied into each recorder and meter thread; its
// members are safe to use from any thread. The runtime (its clock and
// block_on) and the emitter must outlive every thread started with them
// (in the program they live as long as the process).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/error.hpp"
#include "platform/audio.hpp"
#include "runtime/runtime.hpp"

namespace sayloom::audio {

// Broadcasts an event to every window.
using EmitEvent =
    std::function<Result<void>(std::string_view event, const nlohmann::json& payload)>;

struct MicEnv {
  std::shared_ptr<platform::audio::AudioHost> host;
  rt::Runtime* runtime = nullptr;  // its clock times the 50 ms level ticks
  EmitEvent emit;
};

inline constexpr std::string_view kMicLevelEvent = "mic-level";
inline constexpr std::chrono::milliseconds kLevelInterval{50};

// The "mic-level" payload: the single-precision value as the JSON number
// with the fewest digits that reads back as the same single-precision value
// (0.9, not 0.8999999761581421).
nlohmann::json mic_level_payload(float value);

// Emits "mic-level" with `value`; a failed emit is ignored.
void emit_mic_level(const MicEnv& env, float value);

}  // namespace sayloom::audio
