// The recorder's data callback on its own: mixing, decimation into a real
// WAV file, the level, and the per-format arithmetic.
#include "audio/capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "audio/mic_env.hpp"
#include "audio_test_support.hpp"
#include "log/capture.hpp"

namespace sayloom::audio {
namespace {

using platform::audio::SampleFormat;
using testing::read_wav;
using testing::TempDir;

// A callback state writing into a fresh file; `samples()` finalises and
// reads the file back.
class SinkOnFile {
 public:
  // Builds the sink the way the recorder would. It gets a mono WAV writer at
  // target_rate_for(device_rate), a fresh level cell, the device's channel count, and a
  // Downsampler from the device rate to that target. A writer that fails to create is reported
  // through ADD_FAILURE.
  SinkOnFile(std::uint32_t device_rate, std::uint16_t channels) {
    const std::uint32_t target = target_rate_for(device_rate);
    auto writer = WavWriter::create(path_, {1, target});
    if (!writer) ADD_FAILURE() << writer.error().message();
    sink.writer_slot = std::make_shared<WriterSlot>();
    sink.writer_slot->writer.emplace(std::move(*writer));
    sink.level_cell = std::make_shared<LevelCell>();
    sink.channels = channels;
    sink.downsampler = Downsampler::for_rates(device_rate, target);
  }

  // Finalises the writer at most once, so the header sizes are filled in before read_wav parses
  // the file. After the reset, a later call only reads the finished file again. A missing or
  // non-canonical file yields an empty vector and a failed expectation.
  std::vector<std::int16_t> samples() {
    if (sink.writer_slot->writer) {
      EXPECT_TRUE(sink.writer_slot->writer->finalize());
      sink.writer_slot->writer.reset();
    }
    auto wav = read_wav(path_);
    EXPECT_TRUE(wav);
    return wav ? wav->samples : std::vector<std::int16_t>{};
  }
  float level() const { return sink.level_cell->load(); }

  CaptureSink sink;

 private:
  TempDir dir_;
  // Declared after dir_, so it is built from the folder that already exists. The constructor body
  // then uses it for WavWriter::create.
  std::filesystem::path path_ = dir_ / "clip.wav";
};

// 48 kHz stereo: every output is the mean of three frame means, each the
// mean of the two channels.
TEST(CaptureData, StereoAt48kIsMeanOfThreeFrameMeans) {
  SinkOnFile s(48000, 2);
  // The last two samples form one frame. A 48 kHz output needs three frames, so that frame never
  // reaches the file.
  const std::vector<float> buffer = {0.1f,  0.3f,  0.2f, 0.4f, 0.6f, 0.0f,  // frames: .2 .3 .3
                                     -1.0f, -1.0f, 0.5f, 0.5f, 0.0f, 0.0f,  // -1 .5 0
                                     0.9f,  0.9f};  // one frame short of an output
  on_capture_data(s.sink, std::span<const float>(buffer));
  // Sums from 0.0f and divides in float. EXPECT_EQ compares exact integers, so the expected frame
  // means use the same float arithmetic.
  auto frame_mean = [](float a, float b) { return (0.0f + a + b) / 2.0f; };
  auto expected = [&](float m0, float m1, float m2) {
    // The three frame means are averaged in double, then narrowed to float for pcm16_from_unit.
    // For the first output that is (0.2 + 0.3 + 0.3) / 3, about 0.2667.
    const double mean = (static_cast<double>(m0) + m1 + m2) / 3.0;
    return pcm16_from_unit(static_cast<float>(mean));
  };
  EXPECT_EQ(
      s.samples(),
      (std::vector<std::int16_t>{
          expected(frame_mean(0.1f, 0.3f), frame_mean(0.2f, 0.4f), frame_mean(0.6f, 0.0f)),
          expected(frame_mean(-1.0f, -1.0f), frame_mean(0.5f, 0.5f), frame_mean(0.0f, 0.0f))}));
}

// One row of the parameterised test: a feed that pushes a single buffer through on_capture_data,
// and the complete sample list the WAV file must then hold.
struct FullScaleCase {
  const char* name;
  std::function<void(CaptureSink&)> feed;
  std::vector<std::int16_t> expected;
};

// Lets gtest print the row's name, not its raw bytes, when a case fails.
void PrintTo(const FullScaleCase& c, std::ostream* os) { *os << c.name; }

class CaptureFullScale : public ::testing::TestWithParam<FullScaleCase> {};

TEST_P(CaptureFullScale, MapsToSymmetricSixteenBit) {
  // At 8000 Hz mono every input sample gives exactly one output, so the expected lists line up
  // sample for sample.
  SinkOnFile s(8000, 1);
  GetParam().feed(s.sink);
  EXPECT_EQ(s.samples(), GetParam().expected);
}

// The lambda captures its own copy of the buffer. This copy outlives the temporary vector in the
// INSTANTIATE list.
template <typename T>
std::function<void(CaptureSink&)> feed(std::vector<T> buffer) {
  return [buffer](CaptureSink& sink) { on_capture_data(sink, std::span<const T>(buffer)); };
}

// I16 -32768 becomes -32767, keeping the range symmetric. F32 0.5 gives 16383, so 16383.5 is not
// rounded up, and 3.0 saturates. U16 65535 is 32767/32768, which gives 32766. U16 49152 is 0.5,
// which gives 16383.
INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureFullScale,
    ::testing::Values(FullScaleCase{"I16",
                                    feed<std::int16_t>({32767, -32767, -32768, 0, 16384}),
                                    {32767, -32767, -32767, 0, 16384}},
                      FullScaleCase{"F32",
                                    feed<float>({1.0f, -1.0f, 0.5f, -0.5f, 3.0f}),
                                    {32767, -32767, 16383, -16383, 32767}},
                      // (x - 32768) / 32768: 0 is -1.0, 32768 is silence, 65535 just under +1
                      FullScaleCase{"U16",
                                    feed<std::uint16_t>({0, 32768, 65535, 49152}),
                                    {-32767, 0, 32766, 16383}}),
    [](const auto& p) { return std::string(p.param.name); });

// 7 samples on 2 channels: 3 frames reach the decimator, the level uses all 7.
TEST(CaptureData, PartialFrameIsDroppedButCountsForTheLevel) {
  // The buffer holds frames (0.5, 0.5), (0.25, 0.25) and (-0.5, -0.5), plus a lone 1.0. The frames
  // give 16383, 8191 (8191.75 not rounded up) and -16383. The level takes all seven squares: 2.125
  // / 7 ≈ 0.304, and its square root ≈ 0.551.
  SinkOnFile s(8000, 2);
  const std::vector<float> buffer = {0.5f, 0.5f, 0.25f, 0.25f, -0.5f, -0.5f, 1.0f};
  on_capture_data(s.sink, std::span<const float>(buffer));
  float sum = 0.0f;
  for (float x : buffer) sum += x * x;
  // This is an exact float comparison. The expected value is accumulated in float, in buffer
  // order.
  EXPECT_EQ(s.level(), std::sqrt(sum / 7.0f));
  EXPECT_EQ(s.samples(), (std::vector<std::int16_t>{16383, 8191, -16383}));
}

// Nothing carries over: a frame split across two buffers is lost.
TEST(CaptureData, NoFrameCarriesOverBetweenBuffers) {
  // The first buffer gives frame (0.5, 0.5) and drops the leftover 0.25. The second gives frame
  // (0.25, -0.5), whose mean -0.125 becomes -4095, and drops the lone -0.5.
  SinkOnFile s(8000, 2);
  const std::vector<float> first = {0.5f, 0.5f, 0.25f};
  const std::vector<float> second = {0.25f, -0.5f, -0.5f};
  on_capture_data(s.sink, std::span<const float>(first));
  on_capture_data(s.sink, std::span<const float>(second));
  EXPECT_EQ(s.samples(), (std::vector<std::int16_t>{16383, -4095}));
}

// {0.5, -0.5} has an RMS of 0.5. An empty buffer then resets the level to 0 instead of keeping the
// old value. Empty I16 and U16 buffers add nothing, so only the two loud samples reach the file.
TEST(CaptureData, EmptyBufferSetsLevelToZeroAndWritesNothing) {
  SinkOnFile s(8000, 1);
  const std::vector<float> loud = {0.5f, -0.5f};
  on_capture_data(s.sink, std::span<const float>(loud));
  EXPECT_EQ(s.level(), 0.5f);
  on_capture_data(s.sink, std::span<const float>());
  EXPECT_EQ(s.level(), 0.0f);
  on_capture_data(s.sink, std::span<const std::int16_t>());
  on_capture_data(s.sink, std::span<const std::uint16_t>());
  EXPECT_EQ(s.samples().size(), 2u);
}

TEST(CaptureData, ZeroChannelDeviceIsFramedAsMono) {
  // With zero channels each sample counts as its own frame, so 32767 and 0 pass through unchanged
  // at 8000 Hz.
  SinkOnFile s(8000, 0);
  const std::vector<std::int16_t> buffer = {32767, 0};
  on_capture_data(s.sink, std::span<const std::int16_t>(buffer));
  EXPECT_EQ(s.samples(), (std::vector<std::int16_t>{32767, 0}));
}

// A broken or empty writer slot: samples are not written, the level still is.
TEST(CaptureData, BrokenOrEmptySlotStillUpdatesTheLevel) {
  SinkOnFile broken(8000, 1);
  // With the broken flag set, the callback writes no samples. samples() still finalises the
  // writer, leaving a valid file with no data.
  broken.sink.writer_slot->broken = true;
  const std::vector<float> buffer = {0.5f, 0.5f};
  on_capture_data(broken.sink, std::span<const float>(buffer));
  EXPECT_EQ(broken.level(), 0.5f);
  EXPECT_TRUE(broken.samples().empty());

  SinkOnFile empty(8000, 1);
  // Finalising and resetting by hand leaves the slot with no writer. samples() then skips finalize
  // and reads the already finished, empty file.
  ASSERT_TRUE(empty.sink.writer_slot->writer->finalize());
  empty.sink.writer_slot->writer.reset();
  on_capture_data(empty.sink, std::span<const float>(buffer));
  EXPECT_EQ(empty.level(), 0.5f);
  EXPECT_TRUE(empty.samples().empty());
}

struct LevelCase {
  const char* name;
  std::function<void(CaptureSink&)> feed;
  float level;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class CaptureLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(CaptureLevel, IsRmsCappedAtOne) {
  // The level is measured per buffer, before decimation, so a 48 kHz device still sees every
  // sample of the row.
  SinkOnFile s(48000, 1);
  GetParam().feed(s.sink);
  EXPECT_FLOAT_EQ(s.level(), GetParam().level);
}

// I16 is scaled by 32767, so -32768 would exceed 1 and is capped, and 16384 gives 16384/32767. U16
// 40960 and 24576 lie ±8192 from 32768, which is ±0.25. A NaN sample is expected to report 1.
INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureLevel,
    ::testing::Values(LevelCase{"I16FullScale", feed<std::int16_t>({32767, -32767}), 1.0f},
                      LevelCase{"I16MinimumIsCapped", feed<std::int16_t>({-32768, -32768}), 1.0f},
                      LevelCase{"I16Half", feed<std::int16_t>({16384, -16384, 16384, -16384}),
                                static_cast<float>(16384.0 / 32767.0)},
                      LevelCase{"U16Silence", feed<std::uint16_t>({32768, 32768}), 0.0f},
                      LevelCase{"U16Quarter", feed<std::uint16_t>({40960, 24576}), 0.25f},
                      LevelCase{"F32Quarter", feed<float>({0.25f, -0.25f, 0.25f}), 0.25f},
                      LevelCase{"F32Loud", feed<float>({4.0f, -4.0f}), 1.0f},
                      LevelCase{"F32NaNIsCapped",
                                feed<float>({std::numeric_limits<float>::quiet_NaN()}), 1.0f}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CaptureCallback, AcceptsI16U16F32AndNamesEveryOtherFormat) {
  // Only the format decides whether a callback is returned. This sink is never fed data.
  CaptureSink sink{std::make_shared<WriterSlot>(), std::make_shared<LevelCell>(), 1, {}};
  EXPECT_TRUE(capture_callback_for(SampleFormat::I16, sink));
  EXPECT_TRUE(capture_callback_for(SampleFormat::U16, sink));
  EXPECT_TRUE(capture_callback_for(SampleFormat::F32, sink));
  const std::vector<std::pair<SampleFormat, std::string>> refused = {
      {SampleFormat::I8, "unsupported sample format I8"},
      {SampleFormat::I32, "unsupported sample format I32"},
      {SampleFormat::I64, "unsupported sample format I64"},
      {SampleFormat::U8, "unsupported sample format U8"},
      {SampleFormat::U32, "unsupported sample format U32"},
      {SampleFormat::U64, "unsupported sample format U64"},
      {SampleFormat::F64, "unsupported sample format F64"},
  };
  // Each refused format's long_form is exactly its message, so no cause chain is attached.
  for (const auto& [format, message] : refused) {
    auto callback = capture_callback_for(format, sink);
    ASSERT_FALSE(callback);
    EXPECT_EQ(callback.error().long_form(), message);
  }
}

TEST(CaptureCallback, StreamErrorIsLoggedWithTheLibraryName) {
  log::CaptureForTest capture;
  // The library name and the error text are joined as "<name> stream error: <text>", logged at
  // Error under the target sayloom_lib::audio.
  on_capture_error("pulse", {"Connection terminated"});
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].target, "sayloom_lib::audio");
  EXPECT_EQ(records[0].message, "pulse stream error: Connection terminated");
}

// min(sqrt(level) * 1.8, 1): level 0.25 gives 0.9; 1/3.24 (about 0.3086) and more give 1.
TEST(MicLevel, RecorderFormulaAndPayloadText) {
  // For 0.3087, sqrt is ≈ 0.55561, times 1.8 is ≈ 1.0001, which is capped to 1.0. For 0.3086, sqrt
  // is ≈ 0.55552, times 1.8 is ≈ 0.99994, which stays under 1. Zero prints as "0.0".
  const std::vector<std::pair<float, std::string>> cases = {
      {0.25f, "0.9"}, {0.0f, "0.0"}, {0.3087f, "1.0"}, {0.5f, "1.0"}, {1.0f, "1.0"},
  };
  for (const auto& [level, text] : cases) {
    EXPECT_EQ(mic_level_payload(recorder_meter_value(level)).dump(), text) << level;
  }
  EXPECT_LT(recorder_meter_value(0.3086f), 1.0f);
}

// The payload is the shortest text that reads back as the same float.
TEST(MicLevel, PayloadIsShortestRoundTripOfTheFloat) {
  // Each value must read back unchanged through stof and fit in 14 characters. The last two checks
  // show that 0.9 and 0.4 gain no extra float digits.
  for (float v : {0.9f, 0.4f, 0.1f, 0.123456789f, 1.0f / 3.0f, 0.0f, 1.0f, 1e-7f}) {
    const std::string text = mic_level_payload(v).dump();
    EXPECT_EQ(std::stof(text), v) << text;
    EXPECT_LE(text.size(), 14u) << text;
  }
  EXPECT_EQ(mic_level_payload(0.9f).dump(), "0.9");
  EXPECT_EQ(mic_level_payload(0.4f).dump(), "0.4");
}

}  // namespace
}  // namespace sayloom::audio
