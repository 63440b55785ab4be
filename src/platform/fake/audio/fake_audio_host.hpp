// In-memory audio host for tests: devices described by the test, streams
// that deliver scripted buffers of any sample format (including the 16-bit
// unsigned format that PulseAudio cannot give), injected failures, and a
// record of the calls made.
//
//   auto host = std::make_shared<FakeAudioHost>();
//   host->add_device({.name = "Desk mic", .config = {2, 48000, SampleFormat::F32},
//                     .script = {std::vector<float>{0.5f, 0.5f}}});
//   host->set_default(0);
//   ... code under test builds and plays a stream ...
//   auto stream = host->wait_for_stream(0);   // test-side view of stream 0
//   stream->deliver(std::vector<float>{...}); // one more buffer
//
// Threads: every member may be called from any thread. The script of a
// stream is delivered on a separate "capture" thread while `play()` runs
// (play returns once the script is through); `deliver` and `report_error`
// run the callbacks on the calling thread. Callbacks of one stream never run
// at the same time, and none runs once the stream has been destroyed: each
// stream has one mutex held around every callback and around the drop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "platform/audio.hpp"

namespace sayloom::platform::fake {

// One buffer of interleaved samples; its type must match the stream's
// callback type to be delivered.
using FakeBuffer =
    std::variant<std::vector<std::int16_t>, std::vector<std::uint16_t>, std::vector<float>>;

struct FakeDeviceSpec {
  // nullopt: reading the name fails with "device name unavailable".
  std::optional<std::string> name;
  audio::InputConfig config{2, 48000, audio::SampleFormat::F32};
  // Injected failures (the text becomes the error's message).
  std::optional<std::string> config_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  // Buffers delivered by every stream of this device when it starts.
  std::vector<FakeBuffer> script;
};

// Test-side view of one built stream.
class FakeStream {
 public:
  std::string device_name() const { return device_name_; }
  audio::StreamConfig config() const { return config_; }
  audio::SampleFormat sample_format() const { return format_; }

  bool started() const;
  bool dropped() const;
  // Buffers handed to the data callback so far.
  std::size_t delivered() const;

  // Runs the data callback with `buffer` on the calling thread. False (and
  // nothing delivered) when the stream is not playing, has been dropped, or
  // the buffer's sample type differs from the stream's.
  bool deliver(const FakeBuffer& buffer);
  // Runs the error callback; false when the stream has been dropped.
  bool report_error(const std::string& description);

  // Blocks until the stream plays (true) or `timeout` passes (false).
  bool wait_started(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Blocks until the stream is dropped (true) or `timeout` passes (false).
  bool wait_dropped(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Used by the fake host's stream object.
  FakeStream(std::string device_name, audio::StreamConfig config, audio::SampleFormat format,
             audio::DataCallback on_data, audio::ErrorCallback on_error);
  void begin_playing();  // deliveries allowed (the script runs now)
  void mark_started();   // script delivered: started() and waiters see it
  void drop();

 private:
  bool deliver_locked(const FakeBuffer& buffer);

  const std::string device_name_;
  const audio::StreamConfig config_;
  const audio::SampleFormat format_;

  // Held around every callback and by drop(): no callback after drop returns.
  mutable std::mutex callback_mutex_;
  audio::DataCallback on_data_;
  audio::ErrorCallback on_error_;

  mutable std::mutex state_mutex_;
  mutable std::condition_variable state_changed_;
  bool playing_ = false;
  bool started_ = false;
  bool dropped_ = false;
  std::size_t delivered_ = 0;
};

class FakeAudioHost final : public audio::AudioHost {
 public:
  FakeAudioHost();
  ~FakeAudioHost() override;

  // --- set-up by the test ---
  // Appends a device (enumeration order = order of adding); returns its index.
  std::size_t add_device(FakeDeviceSpec spec);
  // Replaces the description of an existing device (takes effect for later calls).
  void update_device(std::size_t index, FakeDeviceSpec spec);
  // The default input device, or none.
  void set_default(std::optional<std::size_t> index);
  // Makes input_devices() fail with `message` (nullopt: succeed again).
  void fail_enumeration(std::optional<std::string> message);

  // --- inspection ---
  // Streams built so far, in order.
  std::size_t stream_count() const;
  std::shared_ptr<FakeStream> stream(std::size_t index) const;
  // Blocks until stream `index` has been built and has started playing;
  // nullptr when that does not happen within `timeout`.
  std::shared_ptr<FakeStream> wait_for_stream(
      std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Every call made on the host, its devices and streams, in order, e.g.
  // "input_devices", "default_input_device", "name Desk mic",
  // "default_input_config Desk mic", "build Desk mic", "play Desk mic",
  // "drop Desk mic".
  std::vector<std::string> calls() const;

  // --- audio::AudioHost ---
  std::string_view short_name() const override { return "fake"; }
  Result<std::vector<std::shared_ptr<audio::InputDevice>>> input_devices() override;
  std::shared_ptr<audio::InputDevice> default_input_device() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace sayloom::platform::fake
