// The recorder thread end to end on the fake audio host, in virtual time.
#include "audio/recorder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <vector>

#include "audio/downsampler.hpp"
#include "audio_test_support.hpp"
#include "log/capture.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"

namespace sayloom::audio {
namespace {

using platform::audio::SampleFormat;
using platform::fake::FakeBuffer;
using platform::fake::FakeDeviceSpec;
using ::testing::ElementsAre;
using testing::eventually;
using testing::read_wav;

// A started recorder as the stop path sees it.
struct Recording {
  // Optional so a test can reset it, which drops the sender and disconnects the recorder's stop
  // channel.
  std::optional<rt::Sender<std::monostate>> stop_tx;
  // Receives the single signal the recorder sends once it is done with the file.
  rt::OneshotReceiver<std::monostate> finalize_rx;

  // True once the finalize signal has been sent.
  bool finalized() {
    // Polls try_recv until a result arrives. A result that is not ok, or no result before
    // eventually gives up, counts as not finalized.
    std::optional<Result<std::monostate>> got;
    const bool arrived = eventually([&] {
      got = finalize_rx.try_recv();
      return got.has_value();
    });
    return arrived && got->ok();
  }
};

class Recorder : public testing::MicFixture {
 protected:
  Recording start(const std::filesystem::path& path,
                  std::optional<std::string> preferred = std::nullopt) {
    // The test keeps the stop sender and the finalize receiver. The recorder thread takes the stop
    // receiver and the finalize sender.
    auto [stop_tx, stop_rx] = rt::channel<std::monostate>();
    auto [finalize_tx, finalize_rx] = rt::oneshot<std::monostate>();
    // Spawning succeeds even in the failure cases; those failures happen later, inside the thread.
    EXPECT_TRUE(spawn_recorder_thread(env(), std::move(preferred), path, std::move(stop_rx),
                                      std::move(finalize_tx)));
    return Recording{std::move(stop_tx), std::move(finalize_rx)};
  }

  // The fake device delivers the buffers in script on its own once the stream runs, with no
  // deliver call. The returned index is the one made default.
  std::size_t default_device(platform::audio::InputConfig config,
                             std::vector<FakeBuffer> script = {}) {
    const std::size_t index =
        host->add_device(testing::device("Desk Mic", config, std::move(script)));
    host->set_default(index);
    return index;
  }
};

TEST_F(Recorder, StereoAt48kBecomesMonoAt16k) {
  log::CaptureForTest capture;
  default_device({2, 48000, SampleFormat::F32},
                 {std::vector<float>{0.5f, 0.1f, 0.5f, 0.1f, 0.5f, 0.1f}});
  const auto path = dir / "clip.wav";
  Recording rec = start(path);
  auto stream = host->wait_for_stream(0);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->config().channels, 2);
  EXPECT_EQ(stream->config().sample_rate, 48000u);
  EXPECT_EQ(stream->sample_format(), SampleFormat::F32);
  // Frames (-1,-1), (0,0) and (1,1) average to -1, 0 and 1. Their mean of 0 gives the second
  // sample, and the trailing 0.2 adds none.
  ASSERT_TRUE(stream->deliver(std::vector<float>{-1.0f, -1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.2f}));

  ASSERT_TRUE(rec.stop_tx->send({}));
  ASSERT_TRUE(rec.finalized());
  EXPECT_TRUE(stream->dropped());

  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->sample_rate, 16000u);
  // Two 16-bit mono samples take four data bytes.
  EXPECT_EQ(wav->data_size, 4u);
  const float frame_mean = (0.0f + 0.5f + 0.1f) / 2.0f;
  // Mirrors the recorder's arithmetic: frame means in float, their mean over three in double, then
  // pcm16_from_unit.
  const double mean = (static_cast<double>(frame_mean) + frame_mean + frame_mean) / 3.0;
  EXPECT_THAT(wav->samples, ElementsAre(pcm16_from_unit(static_cast<float>(mean)), 0));
  // One INFO line states both the device format and the output format.
  EXPECT_THAT(capture.lines(), ElementsAre("[INFO] capture 48000 Hz / 2 ch \u2192 16000 Hz mono"));
  // No tick was advanced, so no level event was published.
  EXPECT_TRUE(events.events().empty());
}

TEST_F(Recorder, At44100OneSecondOfInputGives15999Samples) {
  // These are the same 44100 inputs as in the downsampler test. The 16-bit values go through the
  // same averaging and give 15999 outputs.
  default_device({1, 44100, SampleFormat::I16}, {std::vector<std::int16_t>(44100, 1000)});
  const auto path = dir / "clip.wav";
  Recording rec = start(path);
  ASSERT_TRUE(host->wait_for_stream(0));
  ASSERT_TRUE(rec.stop_tx->send({}));
  ASSERT_TRUE(rec.finalized());
  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_rate, 16000u);
  EXPECT_EQ(wav->samples.size(), 15999u);
}

struct FormatCase {
  const char* name;
  SampleFormat format;
  FakeBuffer buffer;
  std::vector<std::int16_t> expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class RecorderFormats : public Recorder, public ::testing::WithParamInterface<FormatCase> {};

// Each accepted format, at a rate of 8000 Hz (one output per input).
TEST_P(RecorderFormats, WritesEveryInputAt8000Hz) {
  // At 8000 Hz the target rate equals the device rate and the ratio is 1, so each input sample
  // becomes one WAV sample.
  default_device({1, 8000, GetParam().format}, {GetParam().buffer});
  const auto path = dir / "clip.wav";
  Recording rec = start(path);
  ASSERT_TRUE(host->wait_for_stream(0));
  ASSERT_TRUE(rec.stop_tx->send({}));
  ASSERT_TRUE(rec.finalized());
  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_rate, 8000u);
  EXPECT_EQ(wav->samples, GetParam().expected);
}

// I16 -32768 comes out as -32767 because full scale is symmetric. The U16 results fit centring on
// 32768 and dividing by 32768: 49152 gives 0.5 and so 16383, 0 gives -1 and so -32767, and 65535
// gives just under 1 and so 32766.
INSTANTIATE_TEST_SUITE_P(Formats, RecorderFormats,
                         ::testing::Values(FormatCase{"I16",
                                                      SampleFormat::I16,
                                                      std::vector<std::int16_t>{-32768, 32767, 100},
                                                      {-32767, 32767, 100}},
                                           FormatCase{
                                               "U16",
                                               SampleFormat::U16,
                                               std::vector<std::uint16_t>{0, 65535, 32768, 49152},
                                               {-32767, 32766, 0, 16383}},
                                           FormatCase{"F32",
                                                      SampleFormat::F32,
                                                      std::vector<float>{-1.0f, 1.0f, 0.5f},
                                                      {-32767, 32767, 16383}}),
                         [](const auto& p) { return std::string(p.param.name); });

// "mic-level" every 50 ms of (virtual) time: min(sqrt(level) * 1.8, 1) of
// the latest buffer, none after the stop.
TEST_F(Recorder, PublishesTheLevelEvery50msUntilStopped) {
  default_device({1, 16000, SampleFormat::F32});
  Recording rec = start(dir / "clip.wav");
  auto stream = host->wait_for_stream(0);
  ASSERT_TRUE(stream);

  // The RMS of ±0.25 is 0.25, and sqrt(0.25) * 1.8 = 0.9.
  ASSERT_TRUE(stream->deliver(std::vector<float>{0.25f, -0.25f}));  // level 0.25
  ASSERT_TRUE(tick());
  ASSERT_TRUE(events.wait_for(1));
  // sqrt(0.8) * 1.8 is about 1.61, which is capped at 1.0.
  ASSERT_TRUE(stream->deliver(std::vector<float>{0.8f}));
  ASSERT_TRUE(tick());
  ASSERT_TRUE(events.wait_for(2));
  // Unlike the meter, which keeps the last level, the recorder publishes 0 after an empty buffer.
  ASSERT_TRUE(stream->deliver(std::vector<float>{}));  // silence resets the level
  ASSERT_TRUE(tick());
  ASSERT_TRUE(events.wait_for(3));

  ASSERT_TRUE(rec.stop_tx->send({}));
  ASSERT_TRUE(rec.finalized());
  // A second of virtual time after finalizing must add no events.
  clock.advance(std::chrono::seconds(1));
  EXPECT_THAT(events.events(),
              ElementsAre(std::pair<std::string, std::string>("mic-level", "0.9"),
                          std::pair<std::string, std::string>("mic-level", "1.0"),
                          std::pair<std::string, std::string>("mic-level", "0.0")));
}

// One failing setup, with an optional preferred device name, the expected error text and the
// expected WAV size.
struct FailureCase {
  const char* name;
  std::function<void(platform::fake::FakeAudioHost&)> setup;
  std::optional<std::string> preferred;
  bool missing_folder;                   // the WAV path lies in a folder that does not exist
  std::string logged;                    // after "audio thread error: "
  std::optional<std::size_t> file_size;  // nullopt: no file
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RecorderFailures : public Recorder, public ::testing::WithParamInterface<FailureCase> {};

// Every failure while opening is logged once with its chain of causes and
// still sends the finalize signal.
TEST_P(RecorderFailures, AreLoggedAndStillFinalize) {
  const FailureCase& c = GetParam();
  log::CaptureForTest capture;
  c.setup(*host);
  // A folder that does not exist makes creating the WAV file fail.
  const auto path = c.missing_folder ? dir / "missing" / "clip.wav" : dir / "clip.wav";
  Recording rec = start(path, c.preferred);
  ASSERT_TRUE(rec.finalized());

  std::vector<std::string> errors;
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::Error) {
      EXPECT_EQ(r.target, "sayloom_lib::audio");
      errors.push_back(r.message);
    }
  }
  EXPECT_THAT(errors, ElementsAre("audio thread error: " + c.logged));
  // Cases with a size fail after the WAV writer has opened, so the file holds only its 44-byte
  // header and no data.
  if (c.file_size) {
    auto wav = read_wav(path);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->bytes.size(), *c.file_size);
    EXPECT_EQ(wav->data_size, 0u);
  } else {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // Every stream built before the failure must have been released.
  for (std::size_t i = 0; i < host->stream_count(); ++i) EXPECT_TRUE(host->stream(i)->dropped());
  // No level event is published when opening fails.
  EXPECT_TRUE(events.events().empty());
}

// "Desk Mic" with one change made by `adjust`.
FakeDeviceSpec mic(const std::function<void(FakeDeviceSpec&)>& adjust) {
  FakeDeviceSpec spec = testing::device("Desk Mic");
  adjust(spec);
  return spec;
}
// An adjustment that leaves the device spec as it is.
void keep(FakeDeviceSpec&) {}

// Listing, default-device, config and file-creation failures expect no file. Format, build and
// start failures expect a 44-byte file, so those checks run after the writer opens.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderFailures,
    ::testing::Values(
        FailureCase{"ListingFails",
                    [](auto& h) {
                      h.add_device(mic(keep));
                      h.set_default(0);
                      // Only this case passes a preferred name, and the listing error is logged
                      // under the "enum devices" context.
                      h.fail_enumeration("host is down");
                    },
                    "Desk Mic", false, "enum devices\n\nCaused by:\n    host is down",
                    std::nullopt},
        FailureCase{"NoDefaultDevice", [](auto&) {}, std::nullopt, false, "no default input device",
                    std::nullopt},
        FailureCase{"ConfigUnreadable",
                    [](auto& h) {
                      h.add_device(mic([](auto& d) { d.config_error = "device unplugged"; }));
                      h.set_default(0);
                    },
                    std::nullopt, false, "default input config\n\nCaused by:\n    device unplugged",
                    std::nullopt},
        FailureCase{"FileCannotBeCreated",
                    [](auto& h) {
                      h.add_device(mic(keep));
                      h.set_default(0);
                    },
                    std::nullopt, true,
                    "open wav writer\n\nCaused by:\n    No such file or directory (os error 2)",
                    std::nullopt},
        FailureCase{"FormatI32",
                    [](auto& h) {
                      // The recorder names the rejected format in its message, unlike the meter.
                      h.add_device(mic([](auto& d) { d.config = {2, 48000, SampleFormat::I32}; }));
                      h.set_default(0);
                    },
                    std::nullopt, false, "unsupported sample format I32", 44},
        FailureCase{"FormatF64",
                    [](auto& h) {
                      h.add_device(mic([](auto& d) { d.config = {1, 44100, SampleFormat::F64}; }));
                      h.set_default(0);
                    },
                    std::nullopt, false, "unsupported sample format F64", 44},
        FailureCase{"StreamCannotBeBuilt",
                    [](auto& h) {
                      h.add_device(mic([](auto& d) { d.build_error = "device busy"; }));
                      h.set_default(0);
                    },
                    std::nullopt, false, "device busy", 44},
        FailureCase{"StreamCannotStart",
                    [](auto& h) {
                      h.add_device(mic([](auto& d) { d.play_error = "cannot start"; }));
                      h.set_default(0);
                    },
                    std::nullopt, false, "start stream\n\nCaused by:\n    cannot start", 44}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Recorder, FinalizeFailureIsReportedAfterCapture) {
  default_device({1, 8000, SampleFormat::I16}, {std::vector<std::int16_t>(1000, 7)});
  log::CaptureForTest capture;
  const auto path = dir / "clip.wav";

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Ignoring SIGXFSZ makes an oversized write fail with error 27 instead of ending the test
  // process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  Recording rec = start(path);
  ASSERT_TRUE(host->wait_for_stream(0));
  // The samples wait in the writer's buffer; the disk "fills up" before
  // they are flushed.
  struct rlimit limit = old_limit;
  // The limit is set only after the stream runs, so the 44-byte header is already written. The
  // final flush of 1000 I16 samples needs 2000 data bytes, well past 100.
  limit.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  ASSERT_TRUE(rec.stop_tx->send({}));
  // Stored rather than asserted, so the limit and the signal handler are restored even when
  // finalizing fails.
  const bool finalized = rec.finalized();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(finalized);
  EXPECT_TRUE(capture.contains(
      "audio thread error: finalize wav\n\nCaused by:\n    File too large (os error 27)"));
  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  // The failed flush leaves the header's data size at 0 and the file at 44 bytes.
  EXPECT_EQ(wav->data_size, 0u);
  EXPECT_EQ(wav->bytes.size(), 44u);
}

// A stop that is already waiting when the device opens is seen at the first
// wait; what was captured meanwhile is in the file.
TEST_F(Recorder, StopBeforeTheStreamStartsKeepsWhatWasCaptured) {
  default_device({1, 8000, SampleFormat::I16}, {std::vector<std::int16_t>{1, 2, 3}});
  auto [stop_tx, stop_rx] = rt::channel<std::monostate>();
  auto [finalize_tx, finalize_rx] = rt::oneshot<std::monostate>();
  // The stop is queued before the thread starts, so the recorder finds it at its first wait.
  ASSERT_TRUE(stop_tx.send({}));
  const auto path = dir / "clip.wav";
  ASSERT_TRUE(
      spawn_recorder_thread(env(), std::nullopt, path, std::move(stop_rx), std::move(finalize_tx)));
  Recording rec{std::move(stop_tx), std::move(finalize_rx)};
  ASSERT_TRUE(rec.finalized());
  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  // The scripted samples delivered once the stream started are still written before finalizing.
  EXPECT_THAT(wav->samples, ElementsAre(1, 2, 3));
  EXPECT_TRUE(events.events().empty());
}

// A newer recording drops the old stop sender: the old recorder sees its
// channel disconnected and finalises its own file; the new one goes on.
TEST_F(Recorder, ReplacedRecorderFinalisesItsOwnFile) {
  default_device({1, 8000, SampleFormat::I16});
  const auto first_path = dir / "first.wav";
  const auto second_path = dir / "second.wav";
  Recording first = start(first_path);
  auto first_stream = host->wait_for_stream(0);
  ASSERT_TRUE(first_stream);
  ASSERT_TRUE(first_stream->deliver(std::vector<std::int16_t>{11, 12}));

  Recording second = start(second_path);
  auto second_stream = host->wait_for_stream(1);
  ASSERT_TRUE(second_stream);
  ASSERT_TRUE(second_stream->deliver(std::vector<std::int16_t>{21}));

  // Dropping the sender disconnects the first recorder's channel, and it treats that like a stop.
  first.stop_tx.reset();
  ASSERT_TRUE(first.finalized());
  EXPECT_TRUE(first_stream->dropped());
  // The second recorder keeps its own stream and its own stop channel.
  EXPECT_FALSE(second_stream->dropped());
  ASSERT_TRUE(second_stream->deliver(std::vector<std::int16_t>{22}));

  ASSERT_TRUE(second.stop_tx->send({}));
  ASSERT_TRUE(second.finalized());
  // Each file holds only its own recorder's samples.
  EXPECT_THAT(read_wav(first_path)->samples, ElementsAre(11, 12));
  EXPECT_THAT(read_wav(second_path)->samples, ElementsAre(21, 22));
}

// The preferred microphone is unplugged: the default device is recorded and
// nothing but the capture line is logged.
TEST_F(Recorder, UnpluggedPreferredMicUsesTheDefaultSilently) {
  // Only USB Mic exists, so the preferred Desk Mic cannot be found.
  host->add_device(testing::device("USB Mic", {1, 8000, SampleFormat::I16}));
  host->set_default(0);
  log::CaptureForTest capture;
  Recording rec = start(dir / "clip.wav", "Desk Mic");
  auto stream = host->wait_for_stream(0);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->device_name(), "USB Mic");
  ASSERT_TRUE(rec.stop_tx->send({}));
  ASSERT_TRUE(rec.finalized());
  // The only message is the capture line; the fallback itself is not logged.
  EXPECT_THAT(capture.messages(), ElementsAre("capture 8000 Hz / 1 ch \u2192 8000 Hz mono"));
}

TEST_F(Recorder, StreamErrorIsLoggedAndCaptureGoesOn) {
  default_device({1, 8000, SampleFormat::I16});
  log::CaptureForTest capture;
  const auto path = dir / "clip.wav";
  Recording rec = start(path);
  auto stream = host->wait_for_stream(0);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->deliver(std::vector<std::int16_t>{5}));
  // The stream error is logged but does not stop capture, so the samples on both sides of it reach
  // the file.
  ASSERT_TRUE(stream->report_error("buffer overrun"));
  ASSERT_TRUE(stream->deliver(std::vector<std::int16_t>{6}));
  ASSERT_TRUE(rec.stop_tx->send({}));
  ASSERT_TRUE(rec.finalized());
  EXPECT_TRUE(capture.contains("fake stream error: buffer overrun"));
  // The recorder thread itself reports no error.
  EXPECT_FALSE(capture.contains("audio thread error"));
  EXPECT_THAT(read_wav(path)->samples, ElementsAre(5, 6));
}

// The stop path may give up on the recorder: a finalize receiver that is
// gone is no failure of the recorder.
TEST_F(Recorder, FinalizeReceiverGoneIsIgnored) {
  default_device({1, 8000, SampleFormat::I16}, {std::vector<std::int16_t>{9}});
  log::CaptureForTest capture;
  const auto path = dir / "clip.wav";
  auto [stop_tx, stop_rx] = rt::channel<std::monostate>();
  auto [finalize_tx, finalize_rx] = rt::oneshot<std::monostate>();
  { auto dropped = std::move(finalize_rx); }
  ASSERT_TRUE(
      spawn_recorder_thread(env(), std::nullopt, path, std::move(stop_rx), std::move(finalize_tx)));
  auto stream = host->wait_for_stream(0);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stop_tx.send({}));
  // finalized() needs the receiver, so the test waits for the stream drop and then polls the file.
  ASSERT_TRUE(stream->wait_dropped());
  ASSERT_TRUE(eventually([&] {
    auto wav = read_wav(path);
    // A data_size of 2 is the one scripted 16-bit sample, so the file was finalized despite the
    // missing receiver.
    return wav && wav->data_size == 2;
  }));
  // No record contains "error", so the undeliverable finalize signal is not logged.
  EXPECT_FALSE(capture.contains("error"));
}

}  // namespace
}  // namespace sayloom::audio
