#include "audio/mic_env.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>

namespace sayloom::audio {

nlohmann::json mic_level_payload(float value) {
  // {fmt} prints a float with the shortest digits that round-trip as a
  // float; read back as a double those digits are what the JSON writer prints.
  const std::string shortest = fmt::format("{}", value);
  double widened = static_cast<double>(value);
  std::from_chars(shortest.data(), shortest.data() + shortest.size(), widened);
  return widened;
}

void emit_mic_level(const MicEnv& env, float value) {
  if (env.emit) (void)env.emit(kMicLevelEvent, mic_level_payload(value));
}

}  // namespace sayloom::audio
