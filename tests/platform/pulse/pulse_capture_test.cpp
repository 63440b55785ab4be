// The PulseAudio layer against a private daemon: device list, default
// device and configuration, 2 s recordings through the real capture path,
// the meter, and a server that goes away mid-stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "audio/devices.hpp"
#include "audio/meter.hpp"
#include "audio/recorder.hpp"
#include "log/capture.hpp"
#include "platform/linux/pulse/pulse_host.hpp"
#include "pulse_daemon.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

namespace sayloom::audio {
namespace {

using platform::pulse::make_pulse_host;
using platform::pulse::testing::kToneAmplitude;
using platform::pulse::testing::PipeSource;
using platform::pulse::testing::PulseDaemon;
using ::testing::ElementsAre;
using Clock = std::chrono::steady_clock;

// Two pipe sources of different kinds: 16-bit mono at 22050 Hz, which the tests expect recorded at
// 16000 Hz, and float stereo at 8000 Hz, which they expect kept at 8000 Hz and mixed to mono.
const PipeSource kMic{"mic", "Sayloom Test Mic", "s16le", 22050, 1};
const PipeSource kLowMic{"lowmic", "Sayloom Low Mic", "float32le", 8000, 2};

// The predicate is checked before every sleep; false comes back only after a failed check made
// once the limit has passed.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// "mic-level" payloads with their arrival time. Shared with the threads it
// is given to, so it outlives them.
struct LevelLog {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, double>> levels;

  // The lambda holds a shared_ptr to the log, keeping it alive as long as any thread still holds
  // the emitter. Other events are ignored and still succeed; a level payload must be a number for
  // get<double>().
  EmitEvent emitter(const std::shared_ptr<LevelLog>& self) {
    return [self](std::string_view event, const nlohmann::json& payload) -> Result<void> {
      if (event == kMicLevelEvent) {
        std::lock_guard lock(self->mutex);
        self->levels.emplace_back(Clock::now(), payload.get<double>());
      }
      return {};
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return levels.size();
  }
};

// Header fields as read from a canonical 44-byte WAV header; file_size counts every byte, and
// samples are 16-bit values from offset 44 to the end of the file.
struct Wav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t riff_size = 0;
  std::uint32_t data_size = 0;
  std::size_t file_size = 0;
  std::vector<std::int16_t> samples;
  // Normalised to full scale 32767 and 0 when there are no samples; a sine of peak 0.5 gives about
  // 0.354.
  double rms() const {
    double sum = 0;
    for (auto s : samples) sum += (s / 32767.0) * (s / 32767.0);
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
  }
};

// Accepts only the canonical layout with the "data" chunk at offset 36. Anything else, including a
// missing file, returns a Wav holding just file_size, so the tests' size checks fail instead of
// reading out of range.
Wav read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
  Wav w;
  w.file_size = b.size();
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 16) != "WAVEfmt " ||
      std::string(b.begin() + 36, b.begin() + 40) != "data") {
    return w;
  }
  // Little-endian; the top byte is widened to 32 bits before the 24-bit shift so a set high bit
  // cannot overflow a signed int.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                      (static_cast<std::uint32_t>(b[at + 3]) << 24));
  };
  w.riff_size = u32(4);
  // Offsets into the header: channel count at 22, sample rate at 24, data size at 40 and RIFF size
  // at 4.
  w.channels = static_cast<std::uint16_t>(b[22] | (b[23] << 8));
  w.rate = u32(24);
  w.data_size = u32(40);
  // An odd trailing byte is ignored; samples run to the end of the file, independent of data_size.
  for (std::size_t at = 44; at + 1 < b.size(); at += 2) {
    w.samples.push_back(static_cast<std::int16_t>(b[at] | (b[at + 1] << 8)));
  }
  return w;
}

class PulseCapture : public ::testing::Test {
 protected:
  // wait_ready() also starts the tone feeders; an ASSERT failure here ends the test and prints the
  // daemon's log.
  void SetUp() override {
    ASSERT_TRUE(daemon.wait_ready()) << daemon.log();
    auto made = make_pulse_host({.client_name = "Sayloom", .server = daemon.server()});
    ASSERT_TRUE(made) << made.error().message();
    host = *made;
  }

  MicEnv env() { return MicEnv{host, runtime, levels->emitter(levels)}; }

  // server() is "unix:<folder>/native", so dropping the five-character prefix and the socket name
  // leaves the daemon's private folder, which is removed with it.
  std::filesystem::path wav_path(const std::string& name) {
    return std::filesystem::path(daemon.server().substr(5)).parent_path() / name;
  }

  struct Recorded {
    Wav wav;
    // Bounds of the real capture window: the stream ran at least from one
    // level interval before the first level event until the stop was sent,
    // and at most from the spawn of the recorder until the file was final.
    double shortest_s = 0;
    double longest_s = 0;
  };

  // Records about `seconds` (counted from the first level event) from the
  // named source.
  Recorded record(const std::string& device, double seconds, const std::string& file) {
    const auto path = wav_path(file);
    auto [stop_tx, stop_rx] = rt::channel<std::monostate>();
    auto [finalize_tx, finalize_rx] = rt::oneshot<std::monostate>();
    // Marks the start of the longest possible capture window.
    const auto spawned = Clock::now();
    EXPECT_TRUE(
        spawn_recorder_thread(env(), device, path, std::move(stop_rx), std::move(finalize_tx)));
    EXPECT_TRUE(eventually([&] { return levels->size() > 0; }));
    Clock::time_point first_level;
    {
      std::lock_guard lock(levels->mutex);
      first_level = levels->levels.front().first;
    }
    // Stops `seconds` after the assumed stream start, one level interval before the first level
    // event, e.g. 2 s after that point for the two-second tests.
    std::this_thread::sleep_until(
        first_level - kLevelInterval +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    const auto stopped = Clock::now();
    EXPECT_TRUE(stop_tx.send({}));
    std::optional<Result<std::monostate>> finalized;
    // The predicate stores whatever the oneshot delivers; only its arrival is awaited, not its
    // success.
    EXPECT_TRUE(eventually([&] { return (finalized = finalize_rx.try_recv()).has_value(); }));
    const auto done = Clock::now();
    using Seconds = std::chrono::duration<double>;
    return Recorded{read_wav(path), Seconds(stopped - (first_level - kLevelInterval)).count(),
                    Seconds(done - spawned).count()};
  }

  // The file holds the capture window's samples, within 5 %.
  static void expect_length(const Recorded& r, std::uint32_t rate) {
    // Example: 32000 samples at 16000 Hz are 2.0 s, which must lie between 95 % of the shortest
    // and 105 % of the longest window.
    const double seconds = static_cast<double>(r.wav.samples.size()) / rate;
    EXPECT_GE(seconds, r.shortest_s * 0.95) << "window " << r.shortest_s << " s";
    EXPECT_LE(seconds, r.longest_s * 1.05) << "window at most " << r.longest_s << " s";
    EXPECT_GE(r.shortest_s, 1.99);  // about 2 s were recorded
  }

  // Declared first, so it is destroyed last, after the host that connects to it.
  PulseDaemon daemon{{kMic, kLowMic}};
  std::shared_ptr<platform::audio::AudioHost> host;
  // Lives as long as the process, like the program's runtime: the meter
  // thread may still be finishing when a test ends.
  rt::Runtime* runtime = [] {
    // Created on the first fixture and never deleted, so every test in the process shares it.
    static auto* shared = new rt::Runtime(2);
    return shared;
  }();
  // A fresh log for each test, so level counts never carry over.
  std::shared_ptr<LevelLog> levels = std::make_shared<LevelLog>();
};

TEST_F(PulseCapture, DeviceListNamesTheSourcesButNoMonitor) {
  // The null sink's monitor is left out, and the sources appear in the order the daemon loaded
  // them.
  auto names = list_input_devices(*host);
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_THAT(*names, ElementsAre("Sayloom Test Mic", "Sayloom Low Mic"));
}

TEST_F(PulseCapture, DefaultDeviceFollowsTheServer) {
  // The default is changed on the running server; each lookup has to reflect the change.
  daemon.pactl({"set-default-source", "lowmic"});
  auto device = host->default_input_device();
  ASSERT_TRUE(device);
  EXPECT_EQ(*device->name(), "Sayloom Low Mic");

  daemon.pactl({"set-default-source", "mic"});
  auto picked = pick_input_device(*host, std::nullopt);
  ASSERT_TRUE(picked);
  EXPECT_EQ(*(*picked)->name(), "Sayloom Test Mic");
}

// Only a monitor left as the default: that is no microphone.
TEST_F(PulseCapture, MonitorAsDefaultIsNoInputDevice) {
  // speaker.monitor is the monitor of the daemon's null sink.
  daemon.pactl({"set-default-source", "speaker.monitor"});
  EXPECT_EQ(host->default_input_device(), nullptr);
  auto picked = pick_input_device(*host, std::nullopt);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message(), "no default input device");
  // A named device is still found.
  EXPECT_TRUE(pick_input_device(*host, std::string("Sayloom Low Mic")));
}

TEST_F(PulseCapture, DefaultConfigurationFollowsTheSource) {
  auto mic = pick_input_device(*host, std::string("Sayloom Test Mic"));
  ASSERT_TRUE(mic);
  auto config = (*mic)->default_input_config();
  ASSERT_TRUE(config) << config.error().message();
  // The config follows the source's sample spec: s16le gives I16 and float32le gives F32, with the
  // source's own channels and rate.
  EXPECT_EQ(*config, (platform::audio::InputConfig{1, 22050, platform::audio::SampleFormat::I16}));

  auto low = pick_input_device(*host, std::string("Sayloom Low Mic"));
  ASSERT_TRUE(low);
  EXPECT_EQ(*(*low)->default_input_config(),
            (platform::audio::InputConfig{2, 8000, platform::audio::SampleFormat::F32}));
}

TEST_F(PulseCapture, RecordsTwoSecondsAt16000FromA22050Source) {
  log::CaptureForTest capture;
  const Recorded recorded = record("Sayloom Test Mic", 2.0, "mic.wav");
  const Wav& wav = recorded.wav;
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.rate, 16000u);
  EXPECT_EQ(wav.file_size, 44u + wav.data_size);
  EXPECT_EQ(wav.riff_size, 36u + wav.data_size);
  expect_length(recorded, 16000);
  // The tone's peak of kToneAmplitude gives an RMS of about 0.354; resampling must keep that
  // within 0.05.
  EXPECT_NEAR(wav.rms(), kToneAmplitude / std::sqrt(2.0), 0.05);
  EXPECT_TRUE(capture.contains("capture 22050 Hz / 1 ch \u2192 16000 Hz mono"));
  EXPECT_FALSE(capture.contains("error"));
  // About one level every 50 ms; a tone at RMS 0.35 is full scale for the bar.
  std::lock_guard lock(levels->mutex);
  EXPECT_GE(levels->levels.size(), 20u);
  EXPECT_EQ(levels->levels.back().second, 1.0);
}

TEST_F(PulseCapture, LowRateStereoFloatSourceIsRecordedAtItsOwnRate) {
  // Only the mono 8000 Hz output and its length are checked, not the RIFF size.
  const Recorded recorded = record("Sayloom Low Mic", 2.0, "low.wav");
  const Wav& wav = recorded.wav;
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.rate, 8000u);
  EXPECT_EQ(wav.file_size, 44u + wav.data_size);
  expect_length(recorded, 8000);
  EXPECT_NEAR(wav.rms(), kToneAmplitude / std::sqrt(2.0), 0.05);
}

// The number of record streams the server has open.
std::size_t source_outputs(const PulseDaemon& daemon) {
  const std::string out = daemon.pactl({"list", "short", "source-outputs"});
  // One line per open record stream; empty output counts as none.
  return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

TEST_F(PulseCapture, MeterPublishesTheSourceLevelUntilStopped) {
  start_mic_meter(env(), std::string("Sayloom Low Mic"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(levels->mutex);
    return !levels->levels.empty() && levels->levels.back().second == 1.0;
  }));
  // The meter holds exactly one record stream; after the stop it closes in the background, so its
  // disappearance is polled.
  EXPECT_EQ(source_outputs(daemon), 1u);
  stop_mic_meter();
  EXPECT_TRUE(eventually([&] { return source_outputs(daemon) == 0; }));
}

TEST_F(PulseCapture, ServerGoingAwayIsAStreamErrorAndTheFileStaysValid) {
  log::CaptureForTest capture;
  const auto path = wav_path("gone.wav");
  auto [stop_tx, stop_rx] = rt::channel<std::monostate>();
  auto [finalize_tx, finalize_rx] = rt::oneshot<std::monostate>();
  ASSERT_TRUE(
      spawn_recorder_thread(env(), std::nullopt, path, std::move(stop_rx), std::move(finalize_tx)));
  // Waits for at least five levels so that samples are already written before the daemon is
  // killed.
  ASSERT_TRUE(eventually([&] { return levels->size() >= 5; }));
  daemon.kill_now();
  EXPECT_TRUE(eventually([&] { return capture.contains("pulse stream error: "); }));
  ASSERT_TRUE(stop_tx.send({}));
  ASSERT_TRUE(eventually([&] { return finalize_rx.try_recv().has_value(); }));
  EXPECT_FALSE(capture.contains("audio thread error"));
  const Wav wav = read_wav(path);
  // The header must still match the data that reached the file before the server died, and that
  // data must not be empty.
  EXPECT_EQ(wav.file_size, 44u + wav.data_size);
  EXPECT_GT(wav.samples.size(), 0u);
  // The host reconnects on demand; with no server that fails cleanly.
  auto names = list_input_devices(*host);
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().message(), "enum devices");
}

TEST(PulseWithoutServer, ListingFailsAndThereIsNoDefault) {
  // Creating the host succeeds without a server; connecting happens only on first use.
  auto host =
      make_pulse_host({.client_name = "Sayloom", .server = "unix:/nonexistent/sayloom/native"});
  ASSERT_TRUE(host);
  auto names = list_input_devices(**host);
  ASSERT_FALSE(names);
  // long_form() joins the error with its cause as "Caused by:".
  EXPECT_EQ(names.error().long_form(), "enum devices\n\nCaused by:\n    Connection refused");
  EXPECT_EQ((*host)->default_input_device(), nullptr);
  auto picked = pick_input_device(**host, std::nullopt);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message(), "no default input device");
}

}  // namespace
}  // namespace sayloom::audio
