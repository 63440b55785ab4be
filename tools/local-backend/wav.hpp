// Reading the program's recordings: RIFF/WAVE files holding 16-bit PCM.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace sayloom::local_backend {

struct Pcm {
  std::uint32_t sample_rate = 0;
  std::vector<std::int16_t> samples;  // mono
  double seconds() const {
    return sample_rate == 0 ? 0.0 : static_cast<double>(samples.size()) / sample_rate;
  }
};

// Reads a WAV file held in memory. Only mono 16-bit integer PCM at
// `required_rate` is accepted; the error says what was found instead. A data
// chunk whose size runs past the end (a recording cut short) is read up to
// the end, as are files whose header sizes were never filled in.
Result<Pcm> read_wav(std::string_view bytes, std::uint32_t required_rate);

}  // namespace sayloom::local_backend
