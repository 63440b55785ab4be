/*
 * Checks the Downsampler, which turns device-rate float samples into 16-bit samples at a lower
 * rate. for_rates fixes how many inputs make one output, target_rate_for picks the output rate,
 * and pcm16_from_unit scales each mean to a sample. The push tests feed one sample at a time and
 * observe that push returns a value only once enough inputs have been averaged, then starts a
 * fresh sum.
 */
#include "audio/downsampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace sayloom::audio {
namespace {

struct RatioCase {
  std::uint32_t device_rate;
  std::uint32_t target_rate;
  double ratio;
};

// The ratio is device rate over target rate, so 44100 / 16000 gives 2.75625. A device reporting 0
// Hz must give 1.0.
TEST(Downsampler, RatioIsInputsPerOutputAtLeastOne) {
  const std::vector<RatioCase> cases = {
      {48000, 16000, 3.0}, {44100, 16000, 2.75625},
      {16000, 16000, 1.0}, {8000, 8000, 1.0},
      {96000, 16000, 6.0}, {0, 0, 1.0},  // a device reporting 0 Hz: no division by zero
  };
  for (const auto& c : cases) {
    // Doubles are compared exactly, so each expected ratio must equal the computed quotient bit
    // for bit.
    EXPECT_EQ(Downsampler::for_rates(c.device_rate, c.target_rate).ratio, c.ratio)
        << c.device_rate << " -> " << c.target_rate;
  }
}

TEST(Downsampler, TargetRateIsTheDeviceRateCappedAt16000) {
  EXPECT_EQ(target_rate_for(48000), 16000u);
  EXPECT_EQ(target_rate_for(44100), 16000u);
  EXPECT_EQ(target_rate_for(16000), 16000u);
  EXPECT_EQ(target_rate_for(8000), 8000u);
  EXPECT_EQ(target_rate_for(11025), 11025u);
}

TEST(Downsampler, MeanBecomesSixteenBitSample) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The mean is scaled by 32767 and truncated, so 0.2 * 32767 = 6553.4 gives 6553 and 1e-9 gives
  // 0. Out-of-range values and infinities clamp to ±32767, and NaN becomes 0.
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {1.0f, 32767},  {-1.0f, -32767},  // full scale is symmetric: never -32768
      {0.5f, 16383},  {-0.5f, -16383},  // truncated toward zero
      {0.0f, 0},      {2.0f, 32767},   {-2.0f, -32767}, {inf, 32767},
      {-inf, -32767}, {nan, 0},        {1e-9f, 0},      {0.2f, 6553},
  };
  for (const auto& [mean, sample] : cases) {
    EXPECT_EQ(pcm16_from_unit(mean), sample) << mean;
  }
}

// Feeds `inputs` mono samples at the given rates; returns how many inputs
// each output averaged.
std::vector<std::uint32_t> inputs_per_output(std::uint32_t device_rate, std::size_t inputs) {
  Downsampler d = Downsampler::for_rates(device_rate, target_rate_for(device_rate));
  std::vector<std::uint32_t> counts;
  std::uint32_t since_last = 0;
  for (std::size_t i = 0; i < inputs; ++i) {
    // Counting before push means each recorded count includes the input that completed the output.
    ++since_last;
    if (d.push(0.25f)) {
      counts.push_back(since_last);
      since_last = 0;
    }
  }
  return counts;
}

TEST(Downsampler, At44100OneSecondGives15999OutputsOfTwoOrThreeInputs) {
  const auto counts = inputs_per_output(44100, 44100);
  EXPECT_EQ(counts.size(), 15999u);
  std::map<std::uint32_t, std::size_t> histogram;
  for (auto c : counts) ++histogram[c];
  ASSERT_EQ(histogram.size(), 2u);
  // Threes and twos average 2.75625 inputs per output. The share p of threes solves 3p + 2(1 - p)
  // = 2.75625, so p = 0.75625.
  const std::size_t threes = histogram[3];
  const std::size_t twos = histogram[2];
  EXPECT_EQ(threes + twos, 15999u);
  // About three outputs in four average three inputs.
  EXPECT_NEAR(static_cast<double>(threes) / 15999.0, 0.75625, 0.001);
}

TEST(Downsampler, At48000EveryOutputAveragesThreeInputs) {
  const auto counts = inputs_per_output(48000, 48000);
  EXPECT_EQ(counts.size(), 16000u);
  for (auto c : counts) ASSERT_EQ(c, 3u);
}

TEST(Downsampler, At8000EveryInputIsAnOutput) {
  Downsampler d = Downsampler::for_rates(8000, 8000);
  const std::vector<float> inputs = {0.0f, 0.5f, -1.0f, 1.0f, 0.25f};
  // With a ratio of 1, each push returns its converted input at once: 0.25 * 32767 = 8191.75
  // truncates to 8191.
  const std::vector<std::int16_t> expected = {0, 16383, -32767, 32767, 8191};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto out = d.push(inputs[i]);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, expected[i]);
  }
}

// The mean is taken in double precision over the inputs since the last
// output; leftovers at the end are never written.
TEST(Downsampler, OutputIsTheMeanOfItsInputs) {
  Downsampler d = Downsampler::for_rates(48000, 16000);
  EXPECT_FALSE(d.push(0.1f));
  EXPECT_FALSE(d.push(0.2f));
  auto out = d.push(0.3f);
  ASSERT_TRUE(out);
  // The expected value follows the same path as push. The inputs are summed in double and divided
  // by the count, then narrowed to float, scaled by 32767 and truncated.
  const double mean = (static_cast<double>(0.1f) + 0.2f + 0.3f) / 3.0;
  EXPECT_EQ(*out, static_cast<std::int16_t>(static_cast<float>(mean) * 32767.0f));
  // After an output, the running sum and count reset to zero. The next input then stays pending
  // with count 1 until two more arrive.
  EXPECT_EQ(d.count, 0u);
  EXPECT_EQ(d.sum, 0.0);
  EXPECT_FALSE(d.push(1.0f));
  EXPECT_EQ(d.count, 1u);
}

}  // namespace
}  // namespace sayloom::audio
