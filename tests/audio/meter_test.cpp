// The microphone test meter on the fake audio host, in virtual time.
#include "audio/meter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio_test_support.hpp"
#include "log/capture.hpp"

namespace sayloom::audio {
namespace {

using platform::audio::SampleFormat;
using platform::fake::FakeDeviceSpec;
using ::testing::Each;
using ::testing::ElementsAre;
using testing::eventually;

// Turns a raw level into the published payload text, so a level of 0.1 sends "0.4".
std::string payload(float level) { return mic_level_payload(meter_value(level)).dump(); }

TEST(MeterLevel, FloatBufferIsRmsOverAllSamples) {
  LevelCell cell;
  // Five samples of magnitude 0.1 have an RMS of 0.1, and meter_value multiplies by four to
  // publish 0.4.
  const std::vector<float> tenth = {0.1f, -0.1f, 0.1f, -0.1f, 0.1f};
  on_meter_data(cell, std::span<const float>(tenth));
  EXPECT_FLOAT_EQ(cell.load(), 0.1f);
  EXPECT_NEAR(meter_value(cell.load()), 0.4f, 1e-6f);

  const std::vector<float> loud = {3.0f, -3.0f};
  // An RMS of 3.0 is capped, so the stored level never exceeds 1.0.
  on_meter_data(cell, std::span<const float>(loud));
  EXPECT_EQ(cell.load(), 1.0f);
}

TEST(MeterLevel, IntegerBufferIsDividedBy32767InDoublePrecision) {
  LevelCell cell;
  const std::vector<std::int16_t> full = {32767, -32767, 32767};
  on_meter_data(cell, std::span<const std::int16_t>(full));
  EXPECT_EQ(cell.load(), 1.0f);
  EXPECT_EQ(payload(cell.load()), "1.0");

  // -32768 / 32767 lies just beyond -1, so its RMS is capped at 1.0 like full scale.
  const std::vector<std::int16_t> minimum = {-32768};  // slightly beyond -1: capped
  on_meter_data(cell, std::span<const std::int16_t>(minimum));
  EXPECT_EQ(cell.load(), 1.0f);

  const std::vector<std::int16_t> quiet = {3277, -3277};
  on_meter_data(cell, std::span<const std::int16_t>(quiet));
  // The exact comparison holds only because the level is divided by 32767 in double before
  // narrowing to float.
  EXPECT_EQ(cell.load(), static_cast<float>(3277.0 / 32767.0));
}

TEST(MeterLevel, EmptyBufferKeepsTheLastLevel) {
  LevelCell cell;
  const std::vector<float> tenth = {0.1f};
  on_meter_data(cell, std::span<const float>(tenth));
  // Empty float and empty integer buffers both leave the previous level in the cell.
  on_meter_data(cell, std::span<const float>());
  on_meter_data(cell, std::span<const std::int16_t>());
  EXPECT_FLOAT_EQ(cell.load(), 0.1f);
}

// min(level * 4, 1): 0.25 and more give 1, silence 0.
TEST(MeterLevel, PublishedValue) {
  EXPECT_EQ(meter_value(0.0f), 0.0f);
  EXPECT_EQ(meter_value(0.25f), 1.0f);
  EXPECT_EQ(meter_value(0.9f), 1.0f);
  EXPECT_EQ(meter_value(0.2f), 0.8f);
  EXPECT_EQ(payload(0.1f), "0.4");
}

TEST(MeterLevel, StreamErrorLine) {
  log::CaptureForTest capture;
  // One call logs exactly one Error record under the audio target, with the stream's message after
  // a fixed prefix.
  on_meter_error({"overrun"});
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, log::Level::Error);
  EXPECT_EQ(capture.records()[0].target, "sayloom_lib::audio");
  EXPECT_EQ(capture.records()[0].message, "mic-meter stream error: overrun");
}

// Fixture for the running meter. The base supplies the fake host, the virtual clock, the event
// recorder, tick and env. This class adds device setup and checks on dropped streams.
class Meter : public testing::MicFixture {
 protected:
  void TearDown() override {
    // Leave no meter behind for the next test of this process.
    stop_mic_meter();
    // all_dropped must follow the stop, because only a woken meter thread acts on the stop and
    // drops its stream.
    EXPECT_TRUE(all_dropped());
  }

  void default_device(SampleFormat format = SampleFormat::F32, std::uint16_t channels = 1) {
    // The device is added at index 0 and made the default, so this assumes the host has no earlier
    // device.
    host->add_device(testing::device("Desk Mic", {channels, 48000, format}));
    host->set_default(0);
  }

  // Moves virtual time on until every stream built so far has been dropped.
  bool all_dropped() {
    return eventually([&] {
      // Each attempt advances virtual time by one level interval, so a meter asleep between
      // emissions wakes and can act on a stop.
      clock.advance(kLevelInterval);
      for (std::size_t i = 0; i < host->stream_count(); ++i) {
        if (!host->stream(i)->dropped()) return false;
      }
      return true;
    });
  }
  std::size_t live_streams() const {
    // A stream counts as live until the fake host marks it dropped.
    std::size_t live = 0;
    for (std::size_t i = 0; i < host->stream_count(); ++i)
      live += host->stream(i)->dropped() ? 0 : 1;
    return live;
  }
};

TEST_F(Meter, EmitsAtOnceThenEvery50msUntilStopped) {
  default_device();
  start_mic_meter(env(), std::nullopt);
  auto stream = host->wait_for_stream(0);
  ASSERT_TRUE(stream);
  // Before any buffer arrives the level is zero, so this first event carries "0.0".
  ASSERT_TRUE(events.wait_for(1));  // the first value comes as soon as the stream runs

  const std::vector<float> tenth = {0.1f, -0.1f};
  LevelCell expected;
  // The expected level also goes through on_meter_data, so its payload matches the float the meter
  // stored.
  on_meter_data(expected, std::span<const float>(tenth));
  ASSERT_TRUE(stream->deliver(tenth));
  ASSERT_TRUE(tick());
  ASSERT_TRUE(events.wait_for(2));
  // The meter keeps the previous level for an empty buffer, so the third event repeats the second.
  ASSERT_TRUE(stream->deliver(std::vector<float>{}));  // keeps the last level
  ASSERT_TRUE(tick());
  ASSERT_TRUE(events.wait_for(3));

  stop_mic_meter();
  // The meter sees the stop only after it wakes, hence the tick before waiting for the drop.
  ASSERT_TRUE(tick());
  ASSERT_TRUE(stream->wait_dropped());
  // A full second of virtual time after the drop must add nothing to the three expected events.
  clock.advance(std::chrono::seconds(1));
  const std::string level = payload(expected.load());
  EXPECT_THAT(events.payloads(), ElementsAre("0.0", level, level));
  EXPECT_EQ(level, "0.4");
  // Nothing is recorded: no file in the temporary folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Meter, UsesThePreferredDeviceAndItsOwnConfiguration) {
  // USB Mic is the default, so opening Headset shows that the preferred name wins over the default
  // index.
  host->add_device(testing::device("USB Mic", {1, 16000, SampleFormat::F32}));
  host->add_device(testing::device("Headset", {2, 44100, SampleFormat::I16}));
  host->set_default(0);
  start_mic_meter(env(), std::string("Headset"));
  auto stream = host->wait_for_stream(0);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->device_name(), "Headset");
  // The stream keeps the device's own two channels, 44100 Hz and I16 format; the meter does not
  // resample.
  EXPECT_EQ(stream->config().channels, 2);
  EXPECT_EQ(stream->config().sample_rate, 44100u);
  EXPECT_EQ(stream->sample_format(), SampleFormat::I16);
  ASSERT_TRUE(stream->deliver(std::vector<std::int16_t>{32767, 32767}));
  ASSERT_TRUE(tick());
  ASSERT_TRUE(events.wait_for(2));
  // Two full-scale I16 samples give a level of 1.0, published as the second event after the
  // initial "0.0".
  EXPECT_EQ(events.payloads().back(), "1.0");
}

// Starting again stops the running meter: only the second keeps emitting.
TEST_F(Meter, SecondStartReplacesTheFirst) {
  default_device();
  start_mic_meter(env(), std::nullopt);
  auto first = host->wait_for_stream(0);
  ASSERT_TRUE(first);
  // Let the first meter reach its sleep, so the stop finds it running.
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(30)));
  start_mic_meter(env(), std::nullopt);
  auto second = host->wait_for_stream(1);
  ASSERT_TRUE(second);
  ASSERT_TRUE(tick(2));  // both asleep; the first wakes to its stop message
  ASSERT_TRUE(first->wait_dropped());
  ASSERT_TRUE(tick());
  EXPECT_FALSE(second->dropped());
  // Exactly one of the two streams is still open: the replacement's.
  EXPECT_EQ(live_streams(), 1u);
}

// Starts racing from several threads never leave a meter that nothing can
// stop: exactly one survives, and one stop ends it.
TEST_F(Meter, ConcurrentStartsLeaveExactlyOneMeter) {
  default_device();
  constexpr std::size_t kStarts = 8;
  std::vector<std::thread> starters;
  for (std::size_t i = 0; i < kStarts; ++i) {
    // All eight starts race on the shared meter state. Each builds its own stream, so the host
    // ends with eight.
    starters.emplace_back([this] { start_mic_meter(env(), std::nullopt); });
  }
  for (auto& t : starters) t.join();
  ASSERT_TRUE(eventually([&] {
    clock.advance(kLevelInterval);
    // Success needs every start to have built a stream and all but one of those streams to have
    // been dropped.
    return host->stream_count() == kStarts && live_streams() == 1;
  }));
  stop_mic_meter();
  EXPECT_TRUE(all_dropped());
}

TEST_F(Meter, StopWithoutAMeterDoesNothing) {
  // Two stops with no meter running must neither fail nor affect the start that follows.
  stop_mic_meter();
  stop_mic_meter();
  default_device();
  start_mic_meter(env(), std::nullopt);
  auto stream = host->wait_for_stream(0);
  ASSERT_TRUE(stream);
  stop_mic_meter();
  stop_mic_meter();
  ASSERT_TRUE(all_dropped());
}

// One failing device setup, paired with the error text the meter thread must log for it.
struct MeterFailure {
  const char* name;
  std::function<void(platform::fake::FakeAudioHost&)> setup;
  std::string logged;  // after "mic meter thread: "
};

// Lets gtest print a case by its name instead of by the function object inside it.
void PrintTo(const MeterFailure& c, std::ostream* os) { *os << c.name; }

class MeterFailures : public Meter, public ::testing::WithParamInterface<MeterFailure> {};

// A device that cannot be metered: one error line, no "mic-level", and the
// next start or stop still works.
TEST_P(MeterFailures, AreLoggedOnceWithoutEvents) {
  log::CaptureForTest capture;
  GetParam().setup(*host);
  start_mic_meter(env(), std::nullopt);
  // start_mic_meter returns before the thread fails, so the test polls the log for the failure
  // line.
  ASSERT_TRUE(eventually([&] { return capture.contains("mic meter thread"); }));
  std::vector<std::string> errors;
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::Error) errors.push_back(r.message);
  }
  EXPECT_THAT(errors, ElementsAre("mic meter thread: " + GetParam().logged));
  // No "mic-level" event is sent, not even the initial "0.0" that a working meter emits at once.
  EXPECT_TRUE(events.events().empty());
  stop_mic_meter();  // sends to a meter that already ended: ignored
}

// "Desk Mic" with one change made by `adjust`.
FakeDeviceSpec mic(const std::function<void(FakeDeviceSpec&)>& adjust) {
  FakeDeviceSpec spec = testing::device("Desk Mic");
  adjust(spec);
  return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeterFailures,
    ::testing::Values(
        MeterFailure{"NoDefaultDevice", [](auto&) {}, "no default input device"},
        MeterFailure{"ConfigUnreadable",
                     [](auto& h) {
                       // Reading the config fails. The error is logged under the "default input
                       // config" context with the device's text as its cause.
                       h.add_device(mic([](auto& d) { d.config_error = "gone"; }));
                       h.set_default(0);
                     },
                     "default input config\n\nCaused by:\n    gone"},
        // The recorder accepts unsigned 16-bit; the meter does not.
        MeterFailure{"FormatU16",
                     [](auto& h) {
                       h.add_device(mic([](auto& d) { d.config = {1, 48000, SampleFormat::U16}; }));
                       h.set_default(0);
                     },
                     "unsupported sample format"},
        MeterFailure{"FormatI32",
                     [](auto& h) {
                       h.add_device(mic([](auto& d) { d.config = {1, 48000, SampleFormat::I32}; }));
                       h.set_default(0);
                     },
                     "unsupported sample format"},
        MeterFailure{"StreamCannotBeBuilt",
                     [](auto& h) {
                       // A build error is logged as the device's text alone, with no context line.
                       h.add_device(mic([](auto& d) { d.build_error = "device busy"; }));
                       h.set_default(0);
                     },
                     "device busy"},
        MeterFailure{"StreamCannotStart",
                     [](auto& h) {
                       // A start failure is wrapped in the "start meter stream" context.
                       h.add_device(mic([](auto& d) { d.play_error = "refused"; }));
                       h.set_default(0);
                     },
                     "start meter stream\n\nCaused by:\n    refused"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace sayloom::audio
