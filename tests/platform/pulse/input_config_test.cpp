// The default configuration reported for a source's sample spec.
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/pulse/pulse_host.hpp"

namespace sayloom::platform::pulse {
namespace {

using audio::SampleFormat;

// The server converts for its clients: 16 bits or fewer are captured as
// I16, float and wider integers as F32, so every source can be recorded.
TEST(PulseInputConfig, SampleSpecMapsToACapturableFormat) {
  const std::vector<std::pair<pa_sample_format_t, SampleFormat>> cases = {
      {PA_SAMPLE_S16LE, SampleFormat::I16},     {PA_SAMPLE_S16BE, SampleFormat::I16},
      {PA_SAMPLE_U8, SampleFormat::I16},        {PA_SAMPLE_ALAW, SampleFormat::I16},
      {PA_SAMPLE_ULAW, SampleFormat::I16},      {PA_SAMPLE_FLOAT32LE, SampleFormat::F32},
      {PA_SAMPLE_FLOAT32BE, SampleFormat::F32}, {PA_SAMPLE_S32LE, SampleFormat::F32},
      {PA_SAMPLE_S24LE, SampleFormat::F32},     {PA_SAMPLE_S24_32LE, SampleFormat::F32},
  };
  for (const auto& [pa_format, format] : cases) {
    pa_sample_spec spec{pa_format, 48000, 2};
    EXPECT_EQ(input_config_for(spec), (audio::InputConfig{2, 48000, format}))
        << pa_sample_format_to_string(pa_format);
  }
  pa_sample_spec mono{PA_SAMPLE_S16LE, 16000, 1};
  EXPECT_EQ(input_config_for(mono), (audio::InputConfig{1, 16000, SampleFormat::I16}));
}

}  // namespace
}  // namespace sayloom::platform::pulse
