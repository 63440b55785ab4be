// Averaging decimator from the device rate to the recording rate: every
// output sample is the mean of the mono inputs since the previous one; the
// fractional remainder of the rate ratio carries over, so the long-run
// output rate is exactly the target rate.
//
// Threads: a Downsampler belongs to one stream's data callback; no locks.
#pragma once

#include <cstdint>
#include <optional>

#include "audio/wav_writer.hpp"

namespace sayloom::audio {

// Highest rate a recording is written at.
inline constexpr std::uint32_t kMaxRecordingRate = 16000;

// The recording rate for a device: its own rate, at most 16000 Hz.
constexpr std::uint32_t target_rate_for(std::uint32_t device_rate) {
  return device_rate < kMaxRecordingRate ? device_rate : kMaxRecordingRate;
}

// A mean in [-1, 1] as a 16-bit sample: clamped, scaled by 32767 and
// truncated toward zero (full scale -1.0 gives -32767; NaN gives 0).
std::int16_t pcm16_from_unit(float mean);

struct Downsampler {
  double ratio = 1.0;       // input samples per output sample, at least 1
  double sum = 0.0;         // mono inputs since the last output
  double position = 0.0;    // input position since the last output, with the carried fraction
  std::uint32_t count = 0;  // inputs in `sum`

  // ratio = max(device rate / max(target rate, 1), 1.0).
  static Downsampler for_rates(std::uint32_t device_rate, std::uint32_t target_rate);

  // Takes one mono input; returns the output sample when one is due.
  std::optional<std::int16_t> push(float x);
};

// One decimator step; a due sample is written to `writer` (a failed write
// loses that sample).
void downsample_into_wav(Downsampler& downsampler, float x, WavWriter& writer);

}  // namespace sayloom::audio
