/*
 * Runs the microphone test meter. start_mic_meter puts a new stop sender into a process-wide slot
 * and spawns a detached thread. That thread opens the device and builds a stream whose callback
 * stores each buffer's RMS in a shared level cell. It publishes the scaled level on every interval
 * until its stop message arrives. stop_mic_meter only sends on the stored sender; the thread then
 * releases the stream and returns.
 */
#include "audio/meter.hpp"

#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/devices.hpp"
#include "log/log.hpp"
#include "runtime/channel.hpp"

namespace sayloom::audio {

namespace {

// The process-wide stop handle of the meter started last.
struct MeterStopSlot {
  std::mutex mutex;
  std::optional<rt::Sender<std::monostate>> sender;  // guarded by mutex
};

MeterStopSlot& mic_meter_stop() {
  static MeterStopSlot slot;
  return slot;
}

// Takes the sender out of the slot and tells its meter to stop (a meter that
// already ended is ignored). Call with the slot's lock held.
void stop_locked(MeterStopSlot& slot) {
  std::optional<rt::Sender<std::monostate>> sender = std::move(slot.sender);
  // Moving out of an optional leaves it engaged with a moved-from sender, so the reset is what
  // empties the slot and lets a later stop find nothing to send.
  slot.sender.reset();
  if (sender) (void)sender->send(std::monostate{});
}

}  // namespace

void stop_mic_meter() {
  MeterStopSlot& slot = mic_meter_stop();
  std::lock_guard lock(slot.mutex);
  stop_locked(slot);
}

void start_mic_meter(const MicEnv& env, std::optional<std::string> device_name) {
  MeterStopSlot& slot = mic_meter_stop();
  std::lock_guard lock(slot.mutex);
  stop_locked(slot);
  // The new sender is stored and the thread started while the lock is still held, so a stop that
  // comes in between waits for the lock and then reaches this meter.
  auto [stop_tx, stop_rx] = rt::channel<std::monostate>();
  slot.sender.emplace(std::move(stop_tx));
  try {
    std::thread(mic_meter_thread_main, env, std::move(device_name), std::move(stop_rx)).detach();
  } catch (const std::system_error& e) {
    // A refused thread leaves no meter to stop, so the slot is emptied rather than keeping a
    // sender nobody receives from.
    slot.sender.reset();
    log::error(log::kAudio, "mic meter thread: {:?}",
               Error::format("failed to spawn thread: {}", e.what()));
  }
}

void mic_meter_thread_main(MicEnv env, std::optional<std::string> device_name,
                           StopReceiver stop_rx) {
  // Every exception is caught here, because one escaping a detached thread's function would call
  // std::terminate.
  try {
    auto ran = run_mic_meter(env, device_name, stop_rx);
    if (!ran) log::error(log::kAudio, "mic meter thread: {:?}", ran.error());
  } catch (const std::exception& e) {
    log::error(log::kAudio, "mic meter thread: {}", e.what());
  } catch (...) {
    log::error(log::kAudio, "mic meter thread: unknown failure");
  }
}

Result<void> run_mic_meter(const MicEnv& env, const std::optional<std::string>& device_name,
                           StopReceiver& stop_rx) {
  using platform::audio::DataCallback;
  using platform::audio::DataCallbackOf;
  using platform::audio::SampleFormat;

  auto device = pick_input_device(*env.host, device_name);
  if (!device) return std::move(device).error();

  auto config = (*device)->default_input_config();
  if (!config) return std::move(config).error().context("default input config");

  auto level_cell = std::make_shared<LevelCell>();

  DataCallback on_data;
  // Only 16-bit integer and 32-bit float buffers are metered; any other format fails before a
  // stream is built.
  switch (config->sample_format) {
    case SampleFormat::I16:
      on_data = DataCallbackOf<std::int16_t>([level_cell](std::span<const std::int16_t> samples) {
        on_meter_data(*level_cell, samples);
      });
      break;
    case SampleFormat::F32:
      on_data = DataCallbackOf<float>(
          [level_cell](std::span<const float> samples) { on_meter_data(*level_cell, samples); });
      break;
    default:
      return Error("unsupported sample format");
  }

  auto stream = (*device)->build_input_stream(
      platform::audio::StreamConfig{.channels = config->channels,
                                    .sample_rate = config->sample_rate,
                                    .buffer_size = platform::audio::BufferSize::Default},
      std::move(on_data), on_meter_error);
  if (!stream) return std::move(stream).error();

  if (auto started = (*stream)->play(); !started) {
    return std::move(started).error().context("start meter stream");
  }

  rt::Clock& clock = env.runtime->clock();
  // A closed channel (every sender gone) does not end the meter: only a
  // stop message does.
  while (!stop_rx.try_recv()) {
    emit_mic_level(env, meter_value(level_cell->load()));
    clock.sleep_blocking(kLevelInterval);
  }
  // The stream is released before the thread returns; the callbacks hold their own shared pointer
  // to the level cell, so the cell outlives this frame while they may still run.
  stream->reset();
  return {};
}

void on_meter_data(LevelCell& level, std::span<const std::int16_t> samples) {
  if (samples.empty()) return;
  double sum = 0.0;
  for (std::int16_t x : samples) {
    // Dividing by 32767 maps -32768 to slightly below -1, whose square exceeds 1; the fmin cap
    // keeps the stored level at most 1.
    const double v = static_cast<double>(x) / 32767.0;
    sum += v * v;
  }
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  level.store(std::fmin(static_cast<float>(rms), 1.0f));
}

void on_meter_data(LevelCell& level, std::span<const float> samples) {
  if (samples.empty()) return;
  float sum = 0.0f;
  for (float x : samples) sum += x * x;
  level.store(std::fmin(std::sqrt(sum / static_cast<float>(samples.size())), 1.0f));
}

void on_meter_error(const platform::audio::StreamError& error) {
  log::error(log::kAudio, "mic-meter stream error: {}", error.description);
}

// An RMS of 0.1 publishes 0.4, and any level from 0.25 up publishes 1.
float meter_value(float level) { return std::fmin(level * 4.0f, 1.0f); }

}  // namespace sayloom::audio
