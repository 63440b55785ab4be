// Capture-path benchmark: how long the recorder's data callback (mix to
// mono, decimate 48 kHz -> 16 kHz, write 16-bit samples to a WAV file) takes
// per input frame, next to a plain memcpy of the same bytes in the same
// buffers, in the same run.
//
//   bench_capture [seconds of input, default 60] [repeats, default 7]
//
// Prints the median of the repeats. Build with optimisation
// (-DCMAKE_BUILD_TYPE=Release or RelWithDebInfo) for meaningful figures.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "audio/downsampler.hpp"
#include "audio/wav_writer.hpp"

namespace {

using namespace sayloom;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kFramesPerBuffer = kRate / 50;  // 20 ms, like a PulseAudio fragment

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One pass of the capture path over every buffer; returns nanoseconds.
double run_capture(const std::vector<float>& input, const std::filesystem::path& path) {
  auto writer = audio::WavWriter::create(path, {1, audio::target_rate_for(kRate)});
  if (!writer) {
    fmt::print(stderr, "cannot create {}: {}\n", path.string(), writer.error().message());
    std::exit(1);
  }
  audio::CaptureSink sink;
  sink.writer_slot = std::make_shared<audio::WriterSlot>();
  sink.writer_slot->writer.emplace(std::move(*writer));
  sink.level_cell = std::make_shared<audio::LevelCell>();
  sink.channels = kChannels;
  sink.downsampler = audio::Downsampler::for_rates(kRate, audio::target_rate_for(kRate));
  // The callback exactly as a stream would hold it.
  auto callback = audio::capture_callback_for(platform::audio::SampleFormat::F32, sink);
  auto& on_data = std::get<platform::audio::DataCallbackOf<float>>(*callback);

  const std::size_t step = kFramesPerBuffer * kChannels;
  const auto start = Clock::now();
  for (std::size_t at = 0; at < input.size(); at += step) {
    on_data(std::span<const float>(input.data() + at, std::min(step, input.size() - at)));
  }
  // Callback copies share the slot: finalise what they wrote.
  std::optional<audio::WavWriter> done = std::move(sink.writer_slot->writer);
  sink.writer_slot->writer.reset();
  (void)done->finalize();
  const auto end = Clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count();
}

// The same bytes, the same buffers, copied with memcpy; returns nanoseconds.
double run_memcpy(const std::vector<float>& input, std::vector<float>& output) {
  const std::size_t step = kFramesPerBuffer * kChannels;
  const auto start = Clock::now();
  for (std::size_t at = 0; at < input.size(); at += step) {
    std::memcpy(output.data() + at, input.data() + at,
                std::min(step, input.size() - at) * sizeof(float));
  }
  const auto end = Clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const auto frames = static_cast<std::size_t>(seconds * kRate);

  std::vector<float> input(frames * kChannels);
  for (std::size_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / kRate;
    input[f * 2] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 220.0 * t));
    input[f * 2 + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 330.0 * t));
  }
  std::vector<float> output(input.size(), 1.0f);

  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path path = std::filesystem::path(tmp != nullptr && *tmp ? tmp : "/tmp") /
                                     fmt::format("sayloom-bench-{}.wav", ::getpid());

  std::vector<double> capture_ns;
  std::vector<double> memcpy_ns;
  for (int r = 0; r < repeats; ++r) {
    capture_ns.push_back(run_capture(input, path));
    memcpy_ns.push_back(run_memcpy(input, output));
  }
  const auto file_size = std::filesystem::file_size(path);
  std::filesystem::remove(path);

  const double capture = median(capture_ns) / static_cast<double>(frames);
  const double copy = median(memcpy_ns) / static_cast<double>(frames);
  volatile float sink = output[output.size() / 3];
  (void)sink;
  fmt::print(
      "input: {:.0f} s of {} Hz stereo float ({} frames, {:.1f} MB), {} buffers of {} frames\n",
      seconds, kRate, frames, input.size() * sizeof(float) / 1e6,
      (frames + kFramesPerBuffer - 1) / kFramesPerBuffer, kFramesPerBuffer);
  fmt::print("output: {} bytes of 16 kHz mono WAV\n", file_size);
  fmt::print(
      "capture path (callback + decimator + writer): {:.2f} ns per input frame "
      "(median of {})\n",
      capture, repeats);
  fmt::print("memcpy of the same bytes:                      {:.2f} ns per input frame\n", copy);
  fmt::print("ratio: {:.1f}x memcpy; capture of {:.0f} s takes {:.1f} ms ({:.4f}% of real time)\n",
             capture / copy, seconds, capture * static_cast<double>(frames) / 1e6,
             100.0 * capture * static_cast<double>(frames) / (seconds * 1e9));
  return 0;
}
