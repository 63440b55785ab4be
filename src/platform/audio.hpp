// Audio-capture seam: input devices, their default configuration and input
// streams that deliver interleaved sample buffers to a typed callback.
//
// Real implementation: src/platform/linux/pulse/ (PulseAudio, also PipeWire's
// PulseAudio server). Test implementation: src/platform/fake/audio/ (scripted
// buffers in any sample format, injected failures).
//
// Threads:
// - `AudioHost` and `InputDevice` calls may come from any thread at the same
//   time; each call blocks its caller until the audio server has answered.
// - Data and error callbacks run on the implementation's own capture thread,
//   one call at a time per stream, never on the thread that built the stream.
// - Destroying an `InputStream` ("dropping" it) stops capture; once the
//   destructor has returned no callback of that stream runs any more. A
//   callback must therefore never destroy its own stream.
// - No lock of the caller is taken; implementations hold their own locks only
//   while they talk to the server or invoke a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace sayloom::platform::audio {

// Sample formats a device may report as its default.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ..., "F64".
constexpr std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  return "?";
}

// A device's default input configuration.
struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat sample_format = SampleFormat::F32;

  friend bool operator==(const InputConfig&, const InputConfig&) = default;
};

// Capture buffer size: the implementation's default (a fragment of roughly
// 10 to 20 ms, so that a level read every 50 ms is current).
enum class BufferSize { Default };

// What a stream is built from; the sample format comes from the callback type.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  BufferSize buffer_size = BufferSize::Default;
};

// One buffer of interleaved samples of every channel, valid only during the
// call. Buffers hold whole samples; they need not hold whole frames.
template <typename Sample>
using DataCallbackOf = std::function<void(std::span<const Sample>)>;

// The sample types a stream can deliver; the alternative chosen decides the
// stream's sample format (I16, U16 or F32).
using DataCallback = std::variant<DataCallbackOf<std::int16_t>, DataCallbackOf<std::uint16_t>,
                                  DataCallbackOf<float>>;

// An error reported by a running stream; capture may go on after it.
struct StreamError {
  std::string description;
};
using ErrorCallback = std::function<void(const StreamError&)>;

// A built input stream. It does not deliver anything before `play`.
// Destroying it stops capture (see the thread notes above).
class InputStream {
 public:
  virtual ~InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Starts delivering buffers to the data callback.
  virtual Result<void> play() = 0;

 protected:
  InputStream() = default;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  InputDevice(const InputDevice&) = delete;
  InputDevice& operator=(const InputDevice&) = delete;

  // The name the desktop shows for the device.
  virtual Result<std::string> name() const = 0;

  // Channel count, sample rate and sample format the device delivers by
  // default.
  virtual Result<InputConfig> default_input_config() const = 0;

  // Builds a stream on this device. No time-out: buffers come as the device
  // produces them.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config,
                                                                  DataCallback on_data,
                                                                  ErrorCallback on_error) = 0;

 protected:
  InputDevice() = default;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  AudioHost(const AudioHost&) = delete;
  AudioHost& operator=(const AudioHost&) = delete;

  // Short name of the audio system, used in log lines ("pulse").
  virtual std::string_view short_name() const = 0;

  // The input devices in the audio system's enumeration order.
  virtual Result<std::vector<std::shared_ptr<InputDevice>>> input_devices() = 0;

  // The default input device; nullptr when there is none (or the audio
  // system cannot be reached).
  virtual std::shared_ptr<InputDevice> default_input_device() = 0;

 protected:
  AudioHost() = default;
};

}  // namespace sayloom::platform::audio
