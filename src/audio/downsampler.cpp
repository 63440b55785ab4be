/*
 * Implements the averaging decimator: push adds each mono input to a running sum and, once the
 * position reaches the ratio, emits the mean as a 16-bit sample and starts a new sum.
 */
#include "audio/downsampler.hpp"

#include <algorithm>
#include <cmath>

namespace sayloom::audio {

std::int16_t pcm16_from_unit(float mean) {
  if (std::isnan(mean)) return 0;
  const float scaled = std::clamp(mean, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

Downsampler Downsampler::for_rates(std::uint32_t device_rate, std::uint32_t target_rate) {
  Downsampler d;
  d.ratio = std::max(static_cast<double>(device_rate) /
                         static_cast<double>(std::max<std::uint32_t>(target_rate, 1)),
                     1.0);
  return d;
}

std::optional<std::int16_t> Downsampler::push(float x) {
  count += 1;  // unsigned: wraps
  sum += static_cast<double>(x);
  position += 1.0;
  if (position < ratio) return std::nullopt;
  const float mean = count == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(count));
  sum = 0.0;
  count = 0;
  // The fractional remainder carries over: for 44100 to 16000 the ratio is 2.75625, so outputs
  // come after 3, 3, 3, 3, then 2 inputs, which averages to 16000 a second.
  position -= ratio;
  return pcm16_from_unit(mean);
}

void downsample_into_wav(Downsampler& downsampler, float x, WavWriter& writer) {
  if (auto sample = downsampler.push(x)) (void)writer.write_sample(*sample);
}

}  // namespace sayloom::audio
