/*
 * Runs a recording on its own thread. record_with picks the device and opens a mono WAV writer at
 * the device rate capped at 16000 Hz. It then builds an input stream whose callback feeds a
 * CaptureSink holding a shared writer slot, a shared level cell, the channel count and a
 * decimator. The thread publishes the level each time the stop channel stays quiet for one
 * interval. On stop it ends the stream before taking the writer out of the slot and finalising it.
 * The path and reserved-file variants differ only in how the writer is opened, and both thread
 * bodies send the finalize signal when they end.
 */
#include "audio/recorder.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "core/debug.hpp"
#include "log/log.hpp"
#include "runtime/timeout.hpp"

namespace sayloom::audio {

namespace {

// Waits on the stop channel for one level interval. True when the recorder
// must stop: a stop message, every sender gone, or a runtime that is shutting
// down.
bool wait_for_stop(const MicEnv& env, StopReceiver& stop_rx) {
  try {
    // with_timeout yields a value only when recv completed within the interval, which covers both
    // a stop message and a closed channel; a timeout yields none and the loop goes on.
    auto received = env.runtime->block_on(
        rt::with_timeout(env.runtime->clock(), stop_rx.recv(), kLevelInterval));
    return received.has_value();
  } catch (...) {
    return true;
  }
}

// Empties the writer slot and finalises the writer that was in it.
Result<void> finalize_writer(WriterSlot& slot) {
  std::optional<WavWriter> writer;
  {
    std::lock_guard lock(slot.mutex);
    writer = std::move(slot.writer);
    // The moved-from optional stays engaged, so the reset is what leaves the slot empty.
    slot.writer.reset();
  }
  // An empty slot means there is nothing to finalise, which counts as success.
  if (!writer) return {};
  return writer->finalize().context("finalize wav");
}

using OpenWriter = std::function<Result<WavWriter>(const WavSpec&)>;

Result<void> record_with(const MicEnv& env, const std::optional<std::string>& preferred_mic,
                         const OpenWriter& open_writer, StopReceiver& stop_rx) {
  auto device = pick_input_device(*env.host, preferred_mic);
  if (!device) return std::move(device).error();

  auto config = (*device)->default_input_config();
  if (!config) return std::move(config).error().context("default input config");

  const std::uint32_t device_rate = config->sample_rate;
  const std::uint32_t target_rate = target_rate_for(device_rate);
  // A device reporting 0 channels is handled as one, so the sink never gets a channel count of 0.
  const std::uint16_t channels = std::max<std::uint16_t>(config->channels, 1);

  // The file is always mono at the target rate: a 44100 Hz stereo device gives a 16000 Hz mono
  // file.
  auto writer = open_writer(WavSpec{.channels = 1, .sample_rate = target_rate});
  if (!writer) return std::move(writer).error().context("open wav writer");
  // The writer sits in a shared slot because the capture callback's sink reaches it while this
  // thread later takes it out to finalise.
  auto writer_slot = std::make_shared<WriterSlot>();
  writer_slot->writer.emplace(std::move(*writer));

  log::info(log::kAudio, "capture {} Hz / {} ch → {} Hz mono", device_rate, channels, target_rate);

  auto level_cell = std::make_shared<LevelCell>();

  // For a 48000 Hz device the ratio is 3, so each output averages three mono inputs; an 8000 Hz
  // device keeps ratio 1.
  auto on_data = capture_callback_for(
      config->sample_format,
      CaptureSink{.writer_slot = writer_slot,
                  .level_cell = level_cell,
                  .channels = channels,
                  .downsampler = Downsampler::for_rates(device_rate, target_rate)});
  if (!on_data) return std::move(on_data).error();

  // The host's short name is copied into the closure, so the error callback owns its text.
  auto on_error =
      [library = std::string(env.host->short_name())](const platform::audio::StreamError& error) {
        on_capture_error(library, error);
      };
  auto stream = (*device)->build_input_stream(
      platform::audio::StreamConfig{.channels = config->channels,
                                    .sample_rate = device_rate,
                                    .buffer_size = platform::audio::BufferSize::Default},
      std::move(*on_data), std::move(on_error));
  if (!stream) return std::move(stream).error();

  if (auto started = (*stream)->play(); !started) {
    return std::move(started).error().context("start stream");
  }

  // Each wait lasts at most one interval, so the level goes out about every 50 ms until the stop
  // arrives.
  while (!wait_for_stop(env, stop_rx)) {
    emit_mic_level(env, recorder_meter_value(level_cell->load()));
  }

  // Capture ends before the writer is taken, so finalisation never races a
  // running callback.
  stream->reset();
  if (auto finalized = finalize_writer(*writer_slot); !finalized) return finalized;
  return {};
}

// The thread body around either kind of file.
void run_recorder(const MicEnv& env, const std::optional<std::string>& preferred_mic,
                  const OpenWriter& open_writer, StopReceiver& stop_rx) {
  try {
    auto recorded = record_with(env, preferred_mic, open_writer, stop_rx);
    // Errors and exceptions are only logged; the caller learns that the recording ended through
    // the finalize signal.
    if (!recorded) log::error(log::kAudio, "audio thread error: {:?}", recorded.error());
  } catch (const std::exception& e) {
    log::error(log::kAudio, "audio thread error: {}", e.what());
  } catch (...) {
    log::error(log::kAudio, "audio thread error: unknown failure");
  }
}

OpenWriter reserved_opener(Result<ReservedWav>& wav) {
  // The opener refers to the caller's Result, which must outlive it; record_with adds "open wav
  // writer" to a failed reservation's error.
  return [&wav](const WavSpec& spec) -> Result<WavWriter> {
    if (!wav) return wav.error();
    return wav->into_writer(spec);
  };
}

}  // namespace

Result<void> record_to_wav(const MicEnv& env, const std::optional<std::string>& preferred_mic,
                           const std::filesystem::path& wav_path, StopReceiver& stop_rx) {
  OpenWriter open = [&wav_path](const WavSpec& spec) { return WavWriter::create(wav_path, spec); };
  return record_with(env, preferred_mic, open, stop_rx);
}

Result<void> record_to_wav(const MicEnv& env, const std::optional<std::string>& preferred_mic,
                           Result<ReservedWav>& wav, StopReceiver& stop_rx) {
  return record_with(env, preferred_mic, reserved_opener(wav), stop_rx);
}

void recorder_thread_main(MicEnv env, std::optional<std::string> preferred_mic,
                          std::filesystem::path wav_path, StopReceiver stop_rx,
                          FinalizeSender finalize_tx) {
  OpenWriter open = [&wav_path](const WavSpec& spec) { return WavWriter::create(wav_path, spec); };
  // The finalize signal follows run_recorder whatever the outcome, since run_recorder lets no
  // exception out.
  run_recorder(env, preferred_mic, open, stop_rx);
  (void)finalize_tx.send(std::monostate{});
}

void recorder_thread_main(MicEnv env, std::optional<std::string> preferred_mic,
                          Result<ReservedWav> wav, StopReceiver stop_rx, FinalizeSender finalize_tx) {
  run_recorder(env, preferred_mic, reserved_opener(wav), stop_rx);
  // A reservation the recorder never wrote into (no device) leaves no file,
  // and it is gone before the stop path looks.
  { Result<ReservedWav> unused = std::move(wav); }
  (void)finalize_tx.send(std::monostate{});
}

Result<void> spawn_recorder_thread(MicEnv env, std::optional<std::string> preferred_mic,
                                   std::filesystem::path wav_path, StopReceiver stop_rx,
                                   FinalizeSender finalize_tx) {
  try {
    using PathBody = void (*)(MicEnv, std::optional<std::string>, std::filesystem::path, StopReceiver,
                              FinalizeSender);
    // The cast selects the path overload of recorder_thread_main out of the two.
    std::thread(static_cast<PathBody>(recorder_thread_main), std::move(env), std::move(preferred_mic), std::move(wav_path),
                std::move(stop_rx), std::move(finalize_tx))
        .detach();
    return {};
  } catch (const std::system_error& e) {
    return Error::format("failed to spawn thread: {}", e.what());
  }
}

Result<void> spawn_recorder_thread(MicEnv env, std::optional<std::string> preferred_mic,
                                   Result<ReservedWav> wav, StopReceiver stop_rx,
                                   FinalizeSender finalize_tx) {
  // The arguments move into the thread only once it exists: a refused
  // thread leaves them here, where they are dropped (the reservation's empty
  // file removed, the finalize sender closed).
  struct Args {
    MicEnv env;
    std::optional<std::string> preferred_mic;
    Result<ReservedWav> wav;
    StopReceiver stop_rx;
    FinalizeSender finalize_tx;
  };
  auto args = std::make_unique<Args>(Args{std::move(env), std::move(preferred_mic), std::move(wav),
                                          std::move(stop_rx), std::move(finalize_tx)});
  try {
    // Capturing only the unique_ptr keeps the callable small and move-only; the thread body
    // unpacks the arguments.
    std::thread([a = std::move(args)] {
      recorder_thread_main(std::move(a->env), std::move(a->preferred_mic), std::move(a->wav),
                           std::move(a->stop_rx), std::move(a->finalize_tx));
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return Error::format("failed to spawn thread: {}", e.what());
  }
}

}  // namespace sayloom::audio
