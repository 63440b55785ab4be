/*
 * Implements capture from one PulseAudio source as an `audio::InputStream`. `build_record_stream`
 * takes the connection's lock, gets a ready context and calls `connect`, which creates a corked
 * record stream and blocks until the server reports it ready or failed. `play` uncorks it and
 * waits for the server's answer. After that, libpulse calls `on_read` and `on_state` on the
 * main-loop thread: `on_read` hands whole samples to the data callback and `on_state` reports a
 * later failure through the error callback. Any failure, and the destructor, go through `release`,
 * which detaches both callbacks before it drops the stream.
 */
#include "platform/linux/pulse/pulse_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

namespace sayloom::platform::pulse {

namespace {

class PulseStream final : public audio::InputStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, audio::DataCallback on_data,
              audio::ErrorCallback on_error)
      : connection_(std::move(connection)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  // The lock is taken here because `release` must run under it, and the callers hold no lock of
  // their own at this point.
  ~PulseStream() override {
    Connection::Lock lock(*connection_);
    release();
  }

  // Creates and connects the stream (corked). Call with the lock held.
  Result<void> connect(Connection::Lock& lock, pa_context* context, const std::string& source,
                       const audio::StreamConfig& config) {
    // The format comes from which data-callback type the variant holds. The 8-bit channel count is
    // checked against `config.channels` below, before the cast: 300 channels truncate to 44 but
    // are still rejected.
    pa_sample_spec spec{};
    spec.format = sample_format();
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (spec.format == PA_SAMPLE_INVALID) {
      return Error("PulseAudio cannot deliver unsigned 16-bit samples");
    }
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return Error(pa_strerror(PA_ERR_INVALID));
    }
    pa_channel_map map{};
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    stream_ = pa_stream_new(context, "Microphone", &spec, &map);
    if (stream_ == nullptr) return Error(connection_->last_error());
    // The state callback must be set before connecting: it signals the connection, which is what
    // wakes the `wait` below.
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);

    pa_buffer_attr attr{};
    // A value of -1 leaves these sizes to the server. Only `fragsize` is set, so that with
    // `PA_STREAM_ADJUST_LATENCY` the server aims for 20 ms fragments, for example 960 frames × 8
    // bytes = 7680 bytes at 48 kHz stereo float.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      Error error(connection_->last_error());
      release();
      return error;
    }
    // The stream has settled when it is ready, or when it has failed or terminated. In either case
    // the `PA_STREAM_READY` test below decides the outcome.
    auto settled = [this] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    if (!connection_->wait(lock, settled)) {
      release();
      return Error("the PulseAudio server did not answer in time");
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      Error error(connection_->last_error());
      release();
      return error;
    }
    // `on_state` reports failures only from now on; failures during connect come back as the
    // returned error instead.
    ready_ = true;
    return {};
  }

  Result<void> play() override {
    Connection::Lock lock(*connection_);
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return Error(connection_->last_error());
    }
    // `success` stays -1 until the cork callback runs, so anything other than 1 afterwards means
    // the server refused the uncork.
    struct Outcome {
      Connection* connection;
      int success = -1;
    } outcome{connection_.get()};
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* userdata) {
          auto* o = static_cast<Outcome*>(userdata);
          o->success = success;
          o->connection->signal();
        },
        &outcome);
    if (op == nullptr) return Error(connection_->last_error());
    if (!connection_->wait_operation(lock, op)) {
      return Error("the PulseAudio server did not answer in time");
    }
    if (outcome.success != 1) return Error(connection_->last_error());
    return {};
  }

 private:
  // A variant holding any other callback type yields `PA_SAMPLE_INVALID`, which `connect` rejects.
  pa_sample_format_t sample_format() const {
    if (std::holds_alternative<audio::DataCallbackOf<std::int16_t>>(on_data_)) {
      return PA_SAMPLE_S16NE;
    }
    if (std::holds_alternative<audio::DataCallbackOf<float>>(on_data_)) {
      return PA_SAMPLE_FLOAT32NE;
    }
    return PA_SAMPLE_INVALID;
  }

  // Detaches the callbacks and lets the stream go. Lock held.
  void release() {
    // This runs again after a failed connect and then from the destructor, so the null check makes
    // the second call do nothing.
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    // The stream is disconnected only while it is still in a good state; a failed or terminated
    // stream is just unreferenced.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void on_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    // The signal comes first and is unconditional, so a `wait` in `connect` wakes on every state
    // change.
    self->connection_->signal();
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // At most one failure is reported, and only after `connect` succeeded.
    if (self->ready_ && !PA_STREAM_IS_GOOD(state) && !self->failure_reported_) {
      self->failure_reported_ = true;
      self->report(state == PA_STREAM_TERMINATED ? std::string("the stream was terminated")
                                                 : self->connection_->last_error());
    }
  }

  static void on_read(pa_stream* stream, std::size_t /*nbytes*/, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    // The loop drains every fragment that is readable now, not just the one libpulse announced.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &data, &size) < 0) {
        self->report(self->connection_->last_error());
        return;
      }
      // A size of zero means the buffer is empty. A null `data` with a nonzero size is a hole:
      // nothing is delivered, but it is still dropped.
      if (size == 0) return;
      if (data != nullptr) self->deliver(static_cast<const unsigned char*>(data), size);
      pa_stream_drop(stream);
    }
  }

  void report(const std::string& text) {
    if (!on_error_) return;
    try {
      on_error_(audio::StreamError{text});
    } catch (...) {  // never unwind into libpulse
    }
  }

  void deliver(const unsigned char* bytes, std::size_t size) {
    std::visit([&](auto& callback) { deliver_as(callback, bytes, size); }, on_data_);
  }

  // Hands whole samples to the callback: straight from libpulse's buffer
  // when it is aligned, else through an aligned copy that also carries a
  // split sample over to the next fragment.
  template <typename Sample>
  void deliver_as(audio::DataCallbackOf<Sample>& callback, const unsigned char* bytes,
                  std::size_t size) {
    if (!callback) return;
    try {
      // The direct path is taken only with no leftover bytes, an aligned buffer and a size that is
      // a whole number of samples. Otherwise the bytes are appended to `carry_`. For `int16_t`, a
      // 5-byte fragment delivers 2 samples and keeps 1 byte; a following 3-byte fragment makes 4
      // bytes, which delivers 2 more samples.
      const bool aligned = reinterpret_cast<std::uintptr_t>(bytes) % alignof(Sample) == 0;
      if (carry_.empty() && aligned && size % sizeof(Sample) == 0) {
        callback(
            std::span<const Sample>(reinterpret_cast<const Sample*>(bytes), size / sizeof(Sample)));
        return;
      }
      carry_.insert(carry_.end(), bytes, bytes + size);
      const std::size_t count = carry_.size() / sizeof(Sample);
      std::vector<Sample> samples(count);
      std::memcpy(samples.data(), carry_.data(), count * sizeof(Sample));
      carry_.erase(carry_.begin(),
                   carry_.begin() + static_cast<std::ptrdiff_t>(count * sizeof(Sample)));
      callback(std::span<const Sample>(samples));
    } catch (...) {  // never unwind into libpulse
    }
  }

  std::shared_ptr<Connection> connection_;
  audio::DataCallback on_data_;
  audio::ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;       // guarded by the main-loop lock
  bool ready_ = false;                // guarded by the main-loop lock
  bool failure_reported_ = false;     // main-loop thread only
  std::vector<unsigned char> carry_;  // main-loop thread only
};

}  // namespace

Result<std::unique_ptr<audio::InputStream>> build_record_stream(
    std::shared_ptr<Connection> connection, const std::string& source_name,
    const audio::StreamConfig& config, audio::DataCallback on_data, audio::ErrorCallback on_error) {
  // The stream is declared before the lock, so on an error return the lock is released first. The
  // stream is destroyed afterwards, because its destructor takes the lock itself.
  auto stream = std::make_unique<PulseStream>(connection, std::move(on_data), std::move(on_error));
  Connection::Lock lock(*connection);
  auto context = connection->ready_context(lock);
  if (!context) return std::move(context).error();
  if (auto connected = stream->connect(lock, *context, source_name, config); !connected) {
    return std::move(connected).error();
  }
  return std::unique_ptr<audio::InputStream>(std::move(stream));
}

}  // namespace sayloom::platform::pulse
