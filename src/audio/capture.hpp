// The recorder's capture path: the data callback that mixes each buffer to
// mono, decimates it into the WAV writer and keeps the buffer's level, and
// the stream-error callback.
//
// Threads: `on_capture_data` and `on_capture_error` run on the audio
// system's capture thread. Locks: the callback holds the writer slot's mutex
// for the whole frame loop of one buffer, then the level cell's mutex to
// store one value; never both at once. The recorder thread takes the writer
// slot once (to finalise) and reads the level cell every 50 ms.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "audio/downsampler.hpp"
#include "audio/wav_writer.hpp"
#include "core/error.hpp"
#include "platform/audio.hpp"

namespace sayloom::audio {

// The writer shared by the recorder and the data callback. Filled once the
// file exists; emptied by the finalisation, which takes the writer out.
struct WriterSlot {
  std::mutex mutex;
  std::optional<WavWriter> writer;  // guarded by mutex
  // Set when a holder failed while holding the lock; a broken slot is not
  // written to any more. Guarded by mutex.
  bool broken = false;
};

// Root-mean-square level of the most recent capture buffer, 0 to 1. Nothing
// can fail while its lock is held (one float is copied), so unlike the
// writer slot it needs no broken mark.
class LevelCell {
 public:
  void store(float level) {
    std::lock_guard lock(mutex_);
    level_ = level;
  }
  float load() const {
    std::lock_guard lock(mutex_);
    return level_;
  }

 private:
  mutable std::mutex mutex_;
  float level_ = 0.0f;
};

// State owned by one stream's data callback.
struct CaptureSink {
  std::shared_ptr<WriterSlot> writer_slot;
  std::shared_ptr<LevelCell> level_cell;
  std::uint16_t channels = 1;  // at least 1
  Downsampler downsampler;
};

// One buffer of interleaved samples: whole frames are mixed to mono
// (normalised samples summed and divided by the channel count in single
// precision) and decimated into the writer; a trailing partial frame is
// dropped. The level is the RMS of every sample of the buffer, capped at 1.
void on_capture_data(CaptureSink& sink, std::span<const std::int16_t> samples);
void on_capture_data(CaptureSink& sink, std::span<const std::uint16_t> samples);
void on_capture_data(CaptureSink& sink, std::span<const float> samples);

// Logs "<library> stream error: <text>" at error level; capture goes on.
void on_capture_error(std::string_view library, const platform::audio::StreamError& error);

// The data callback for a device's sample format: I16, U16 or F32; any other
// format fails with "unsupported sample format <name>".
Result<platform::audio::DataCallback> capture_callback_for(platform::audio::SampleFormat format,
                                                           CaptureSink sink);

// The value the recorder publishes as "mic-level": min(sqrt(level) * 1.8, 1),
// in single precision.
float recorder_meter_value(float level);

}  // namespace sayloom::audio
