/*
 * Turns each capture buffer into mono samples for the WAV writer and a level for the meter.
 * write_frames holds the shared writer slot for the whole buffer, mixes whole frames and feeds the
 * downsampler; each on_capture_data overload then stores an RMS level in the level cell.
 * capture_callback_for picks the sample type for the device format.
 */
#include "audio/capture.hpp"

#include <cmath>
#include <cstddef>
#include <exception>
#include <utility>

#include "log/log.hpp"

namespace sayloom::audio {

namespace {

// Marks the slot broken when the frame loop is left by an exception, the
// one way a holder can fail while holding the lock.
class SlotHold {
 public:
  explicit SlotHold(WriterSlot& slot)
      : slot_(slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {}
  // A higher count than at construction means unwinding is destroying this guard; broken is set
  // while lock_, destroyed after this body, still holds the mutex.
  ~SlotHold() {
    if (std::uncaught_exceptions() > exceptions_) slot_.broken = true;
  }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

 private:
  WriterSlot& slot_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

template <typename Sample, typename Normalise>
void write_frames(CaptureSink& sink, std::span<const Sample> samples, Normalise normalise) {
  SlotHold hold(*sink.writer_slot);
  WriterSlot& slot = *sink.writer_slot;
  // A broken slot, or one whose writer was already taken out, drops the buffer.
  if (slot.broken || !slot.writer) return;
  WavWriter& writer = *slot.writer;
  const std::size_t channels = sink.channels == 0 ? 1 : sink.channels;
  const auto divisor = static_cast<float>(channels);
  // Written as size - at >= channels so it cannot overflow. With 2 channels and 5 samples, frames
  // start at 0 and 2, and the fifth sample is dropped.
  for (std::size_t at = 0; samples.size() - at >= channels; at += channels) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += normalise(samples[at + c]);
    downsample_into_wav(sink.downsampler, sum / divisor, writer);
  }
}

float normalise_i16(std::int16_t x) { return static_cast<float>(x) / 32767.0f; }
// Unsigned samples are centred on 32768: 0 maps to -1.0, 32768 to 0.0 and 65535 to about 0.99997.
float normalise_u16(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }

// RMS in double precision of already normalised values, narrowed and capped.
template <typename Sample, typename Normalise>
float rms_double(std::span<const Sample> samples, Normalise normalise) {
  double sum = 0.0;
  for (Sample x : samples) {
    const double v = normalise(x);
    sum += v * v;
  }
  // An empty buffer divides 0 by 1, so its level is 0.
  const double n = samples.empty() ? 1.0 : static_cast<double>(samples.size());
  return std::fmin(static_cast<float>(std::sqrt(sum / n)), 1.0f);
}

}  // namespace

void on_capture_data(CaptureSink& sink, std::span<const std::int16_t> samples) {
  write_frames(sink, samples, normalise_i16);
  // The level normalises each sample again in double precision, separately from the
  // single-precision mix.
  sink.level_cell->store(
      rms_double(samples, [](std::int16_t x) { return static_cast<double>(x) / 32767.0; }));
}

void on_capture_data(CaptureSink& sink, std::span<const std::uint16_t> samples) {
  write_frames(sink, samples, normalise_u16);
  sink.level_cell->store(rms_double(
      samples, [](std::uint16_t x) { return (static_cast<double>(x) - 32768.0) / 32768.0; }));
}

void on_capture_data(CaptureSink& sink, std::span<const float> samples) {
  write_frames(sink, samples, [](float x) { return x; });
  // Float buffers compute their level in single precision, unlike the integer formats.
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  const float n = samples.empty() ? 1.0f : static_cast<float>(samples.size());
  sink.level_cell->store(std::fmin(std::sqrt(sum / n), 1.0f));
}

void on_capture_error(std::string_view library, const platform::audio::StreamError& error) {
  log::error(log::kAudio, "{} stream error: {}", library, error.description);
}

Result<platform::audio::DataCallback> capture_callback_for(platform::audio::SampleFormat format,
                                                           CaptureSink sink) {
  using platform::audio::DataCallback;
  using platform::audio::DataCallbackOf;
  using platform::audio::SampleFormat;
  // One generic lambda owns the sink; the chosen case instantiates it for its sample type.
  auto callback = [sink = std::move(sink)](auto samples) mutable {
    on_capture_data(sink, samples);
  };
  switch (format) {
    case SampleFormat::I16:
      return DataCallback(DataCallbackOf<std::int16_t>(std::move(callback)));
    case SampleFormat::U16:
      return DataCallback(DataCallbackOf<std::uint16_t>(std::move(callback)));
    case SampleFormat::F32:
      return DataCallback(DataCallbackOf<float>(std::move(callback)));
    default:
      return Error::format("unsupported sample format {}",
                           platform::audio::sample_format_name(format));
  }
}

// For example, a level of 0.09 gives sqrt 0.3 × 1.8 = 0.54. Any level from about 0.309 upward
// reads 1.
float recorder_meter_value(float level) { return std::fmin(std::sqrt(level) * 1.8f, 1.0f); }

}  // namespace sayloom::audio
