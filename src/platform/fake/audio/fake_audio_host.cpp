/*
 * Implements the in-memory audio host. A shared State holds the device descriptions, the list of
 * built streams and a log of calls, and the host, its device objects and its stream objects all
 * reach it through shared_ptr. Device objects read their description again on each call, so
 * update_device affects later calls. Building a stream registers a FakeStream view in State and
 * wraps it in a FakeInputStream. play runs the device's script on a capture thread, joins it, then
 * marks the stream started, which is what wait_for_stream waits for; destroying the stream object
 * drops the view, after which no callback runs.
 */
#include "platform/fake/audio/fake_audio_host.hpp"

#include <fmt/format.h>

#include <span>
#include <thread>
#include <utility>

namespace sayloom::platform::fake {

namespace {

// Tells which alternative of the DataCallback variant is set; the callback's sample type decides
// the stream's format.
template <typename T>
constexpr bool matches(const audio::DataCallback& cb) {
  return std::holds_alternative<audio::DataCallbackOf<T>>(cb);
}

// Maps the callback's sample type to a format: int16_t gives I16, uint16_t gives U16, and every
// other callback type reports F32.
audio::SampleFormat format_of(const audio::DataCallback& cb) {
  if (matches<std::int16_t>(cb)) return audio::SampleFormat::I16;
  if (matches<std::uint16_t>(cb)) return audio::SampleFormat::U16;
  return audio::SampleFormat::F32;
}

}  // namespace

// State shared by the host and by every device and stream object it hands out; mutex guards the
// data fields, and changed is notified when a stream is built or starts playing.
struct FakeAudioHost::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<FakeDeviceSpec> devices;
  std::optional<std::size_t> default_index;
  std::optional<std::string> enumeration_error;
  std::vector<std::shared_ptr<FakeStream>> streams;
  std::vector<std::string> calls;

  // Takes mutex itself, so callers must not already hold it; input_devices therefore records
  // before it locks.
  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Returns a copy, so the caller works on a snapshot that a later update_device cannot change; an
  // index out of range throws std::out_of_range from at().
  FakeDeviceSpec device(std::size_t index) const {
    std::lock_guard lock(mutex);
    return devices.at(index);
  }
};

// ---------------------------------------------------------------------------
// FakeStream

FakeStream::FakeStream(std::string device_name, audio::StreamConfig config,
                       audio::SampleFormat format, audio::DataCallback on_data,
                       audio::ErrorCallback on_error)
    : device_name_(std::move(device_name)),
      config_(config),
      format_(format),
      on_data_(std::move(on_data)),
      on_error_(std::move(on_error)) {}

bool FakeStream::started() const {
  std::lock_guard lock(state_mutex_);
  return started_;
}

bool FakeStream::dropped() const {
  std::lock_guard lock(state_mutex_);
  return dropped_;
}

std::size_t FakeStream::delivered() const {
  std::lock_guard lock(state_mutex_);
  return delivered_;
}

// The playing_ check stays apart from the dropped_ check in deliver_locked: before begin_playing
// every delivery is refused, and since playing_ is never cleared, a dropped stream is refused in
// deliver_locked instead.
bool FakeStream::deliver(const FakeBuffer& buffer) {
  {
    std::lock_guard lock(state_mutex_);
    if (!playing_) return false;
  }
  return deliver_locked(buffer);
}

bool FakeStream::deliver_locked(const FakeBuffer& buffer) {
  // callback_mutex_ is taken before state_mutex_, the same order as in drop, and is held for the
  // whole callback, so drop waits until a running callback returns.
  std::lock_guard callback_lock(callback_mutex_);
  {
    std::lock_guard lock(state_mutex_);
    if (dropped_) return false;
  }
  // The buffer's alternative picks Sample, and the callback must have the same sample type: a
  // vector<float> buffer on a stream built with an int16_t callback finds no callback and returns
  // false without being counted.
  bool ran = std::visit(
      [this](const auto& samples) {
        using Sample = typename std::decay_t<decltype(samples)>::value_type;
        auto* cb = std::get_if<audio::DataCallbackOf<Sample>>(&on_data_);
        // An empty std::function also counts as not delivered.
        if (cb == nullptr || !*cb) return false;
        (*cb)(std::span<const Sample>(samples.data(), samples.size()));
        return true;
      },
      buffer);
  // delivered_ counts only the buffers the callback actually received.
  if (ran) {
    std::lock_guard lock(state_mutex_);
    ++delivered_;
  }
  return ran;
}

// Locks like deliver_locked but does not check playing_, so errors can be reported before play or
// while the script runs.
bool FakeStream::report_error(const std::string& description) {
  std::lock_guard callback_lock(callback_mutex_);
  {
    std::lock_guard lock(state_mutex_);
    if (dropped_) return false;
  }
  // Returns true once the dropped_ check passes, even when no error callback was given.
  if (on_error_) on_error_(audio::StreamError{description});
  return true;
}

// The predicate guards against spurious wakeups and returns true at once if started_ is already
// set.
bool FakeStream::wait_started(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_mutex_);
  return state_changed_.wait_for(lock, timeout, [this] { return started_; });
}

bool FakeStream::wait_dropped(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_mutex_);
  return state_changed_.wait_for(lock, timeout, [this] { return dropped_; });
}

void FakeStream::begin_playing() {
  std::lock_guard lock(state_mutex_);
  playing_ = true;
}

// started_ is set only after the script has been delivered, and waiters are woken after the lock
// is released.
void FakeStream::mark_started() {
  {
    std::lock_guard lock(state_mutex_);
    started_ = true;
  }
  state_changed_.notify_all();
}

// Holding callback_mutex_ waits out any callback in progress; clearing the callbacks releases what
// they captured, while the view itself may live on in the host's list.
void FakeStream::drop() {
  {
    std::lock_guard callback_lock(callback_mutex_);
    std::lock_guard lock(state_mutex_);
    dropped_ = true;
    on_data_ = {};
    on_error_ = {};
  }
  state_changed_.notify_all();
}

// ---------------------------------------------------------------------------
// Stream and device objects handed to the code under test

namespace {

// Stream object given to the code under test; it shares the view and keeps the spec copied at
// build time, so later update_device calls change neither its script nor its play_error.
class FakeInputStream final : public audio::InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeAudioHost::State> state, std::shared_ptr<FakeStream> view,
                  FakeDeviceSpec spec)
      : state_(std::move(state)), view_(std::move(view)), spec_(std::move(spec)) {}

  // Drop comes first, so once the destructor returns no callback of this stream can run; the drop
  // is logged afterwards.
  ~FakeInputStream() override {
    view_->drop();
    state_->record("drop " + view_->device_name());
  }

  // The call is logged even when play_error makes it fail; in that case playing never begins and
  // the stream never counts as started, so wait_for_stream for it times out.
  Result<void> play() override {
    state_->record("play " + view_->device_name());
    if (spec_.play_error) return Error(*spec_.play_error);
    // The script runs on a capture thread of its own, like a real audio
    // system's callbacks; play returns once it is through so that tests know
    // what has been delivered.
    view_->begin_playing();
    // The thread captures this; joining it before returning keeps the object alive for the whole
    // script.
    std::thread capture([this] {
      for (const FakeBuffer& buffer : spec_.script) view_->deliver(buffer);
    });
    capture.join();
    // Started is marked only after every buffer has gone through deliver, so a test that sees
    // started() also sees the script's deliveries in delivered().
    view_->mark_started();
    state_->changed.notify_all();
    return {};
  }

 private:
  std::shared_ptr<FakeAudioHost::State> state_;
  std::shared_ptr<FakeStream> view_;
  FakeDeviceSpec spec_;
};

// Device object that stores only an index into State; each method reads the current spec, logs its
// call under the device's label, then applies any injected failure.
class FakeInputDevice final : public audio::InputDevice {
 public:
  FakeInputDevice(std::shared_ptr<FakeAudioHost::State> state, std::size_t index)
      : state_(std::move(state)), index_(index) {}

  Result<std::string> name() const override {
    FakeDeviceSpec spec = state_->device(index_);
    state_->record("name " + label(spec));
    if (!spec.name) return Error("device name unavailable");
    return *spec.name;
  }

  Result<audio::InputConfig> default_input_config() const override {
    FakeDeviceSpec spec = state_->device(index_);
    state_->record("default_input_config " + label(spec));
    if (spec.config_error) return Error(*spec.config_error);
    return spec.config;
  }

  Result<std::unique_ptr<audio::InputStream>> build_input_stream(
      const audio::StreamConfig& config, audio::DataCallback on_data,
      audio::ErrorCallback on_error) override {
    FakeDeviceSpec spec = state_->device(index_);
    std::string name = label(spec);
    state_->record("build " + name);
    // A build_error fails before any stream is registered, so stream_count stays the same.
    if (spec.build_error) return Error(*spec.build_error);
    // The format comes from the callback's sample type, not from config or from the device's spec.
    audio::SampleFormat format = format_of(on_data);
    auto view =
        std::make_shared<FakeStream>(name, config, format, std::move(on_data), std::move(on_error));
    {
      std::lock_guard lock(state_->mutex);
      // Streams are appended in build order across all devices, so index 0 in stream() and
      // wait_for_stream is the first stream built.
      state_->streams.push_back(view);
    }
    state_->changed.notify_all();
    return std::unique_ptr<audio::InputStream>(
        std::make_unique<FakeInputStream>(state_, std::move(view), std::move(spec)));
  }

 private:
  // Names the device in the log; an unnamed device at index 1 is logged as "#1".
  std::string label(const FakeDeviceSpec& spec) const {
    return spec.name ? *spec.name : fmt::format("#{}", index_);
  }

  std::shared_ptr<FakeAudioHost::State> state_;
  std::size_t index_;
};

}  // namespace

// ---------------------------------------------------------------------------
// FakeAudioHost

FakeAudioHost::FakeAudioHost() : state_(std::make_shared<State>()) {}
FakeAudioHost::~FakeAudioHost() = default;

// Indices are positions in devices, which are only appended or replaced in place, so an index
// handed out stays valid.
std::size_t FakeAudioHost::add_device(FakeDeviceSpec spec) {
  std::lock_guard lock(state_->mutex);
  state_->devices.push_back(std::move(spec));
  return state_->devices.size() - 1;
}

void FakeAudioHost::update_device(std::size_t index, FakeDeviceSpec spec) {
  std::lock_guard lock(state_->mutex);
  state_->devices.at(index) = std::move(spec);
}

void FakeAudioHost::set_default(std::optional<std::size_t> index) {
  std::lock_guard lock(state_->mutex);
  state_->default_index = index;
}

void FakeAudioHost::fail_enumeration(std::optional<std::string> message) {
  std::lock_guard lock(state_->mutex);
  state_->enumeration_error = std::move(message);
}

std::size_t FakeAudioHost::stream_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->streams.size();
}

std::shared_ptr<FakeStream> FakeAudioHost::stream(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  return index < state_->streams.size() ? state_->streams[index] : nullptr;
}

// One deadline covers both waits: with the default 10 s, a stream built after 3 s leaves about 7 s
// for it to start.
std::shared_ptr<FakeStream> FakeAudioHost::wait_for_stream(
    std::size_t index, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::shared_ptr<FakeStream> view;
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_until(lock, deadline,
                                    [&] { return index < state_->streams.size(); })) {
      return nullptr;
    }
    view = state_->streams[index];
  }
  // The remaining time is negative once the deadline has passed, so it is clamped to zero, and
  // then wait_started only checks started_.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (!view->wait_started(std::max(left, std::chrono::milliseconds(0)))) return nullptr;
  return view;
}

std::vector<std::string> FakeAudioHost::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

Result<std::vector<std::shared_ptr<audio::InputDevice>>> FakeAudioHost::input_devices() {
  // Recorded before taking the lock, because record locks the same non-recursive mutex; a failed
  // enumeration is still logged.
  state_->record("input_devices");
  std::lock_guard lock(state_->mutex);
  if (state_->enumeration_error) return Error(*state_->enumeration_error);
  std::vector<std::shared_ptr<audio::InputDevice>> devices;
  // Each device object holds only its index, so a device's spec is read when its methods are
  // called, not here.
  for (std::size_t i = 0; i < state_->devices.size(); ++i) {
    devices.push_back(std::make_shared<FakeInputDevice>(state_, i));
  }
  return devices;
}

std::shared_ptr<audio::InputDevice> FakeAudioHost::default_input_device() {
  state_->record("default_input_device");
  std::lock_guard lock(state_->mutex);
  // No default, or a default index past the end (for example set_default(3) with two devices),
  // gives nullptr rather than an error.
  if (!state_->default_index || *state_->default_index >= state_->devices.size()) return nullptr;
  return std::make_shared<FakeInputDevice>(state_, *state_->default_index);
}

}  // namespace sayloom::platform::fake
