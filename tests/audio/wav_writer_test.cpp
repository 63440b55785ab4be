/*
 * Writes 16-bit mono WAV files through WavWriter and checks the bytes that land on disk. Each test
 * creates a writer on a path in a fresh TempDir, feeds it samples with write_sample, then ends it
 * by finalize or by letting it go out of scope, and reads the file back raw or through read_wav.
 * The header must hold the final sizes once the writer is closed, the file is created with
 * owner-only permissions and never written through a link, and open_fd_count shows that no
 * descriptor outlives the writer, even after failures.
 */
#include "audio/wav_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <vector>

#include "audio_test_support.hpp"

namespace sayloom::audio {
namespace {

using testing::open_fd_count;
using testing::read_bytes;
using testing::read_wav;
using testing::TempDir;

// One header case: a test-name suffix, the format to write and how many samples to feed before
// finalizing.
struct HeaderCase {
  const char* name;
  WavSpec spec;
  std::size_t samples;
};

// Lets gtest print a case by its name instead of dumping the struct's raw bytes in failure
// messages.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class WavHeaderAfterFinalize : public ::testing::TestWithParam<HeaderCase> {};

// The bytes of the canonical header, field by field, once the sizes are in.
TEST_P(WavHeaderAfterFinalize, HoldsCanonicalFieldsAndSizes) {
  const HeaderCase& c = GetParam();
  TempDir dir;
  const auto path = dir / "clip.wav";
  auto writer = WavWriter::create(path, c.spec);
  ASSERT_TRUE(writer) << writer.error().message();
  for (std::size_t i = 0; i < c.samples; ++i) {
    // The values wrap into int16 range by the cast: i = 0 gives -3000, i = 1 gives -2993, and i =
    // 20000 gives 137000 - 131072 = 5928.
    ASSERT_TRUE(writer->write_sample(static_cast<std::int16_t>(i * 7 - 3000)));
  }
  ASSERT_TRUE(writer->finalize());

  const auto bytes = read_bytes(path);
  // Two data bytes per mono 16-bit sample: ManyBuffers16k writes 20001 samples, so 40002 data
  // bytes and a 40046-byte file.
  const auto data = static_cast<std::uint32_t>(2 * c.samples);
  ASSERT_EQ(bytes.size(), 44 + data);
  const std::uint32_t rate = c.spec.sample_rate;
  const std::uint32_t byte_rate = rate * 2;
  // Little-endian canonical header: RIFF size is 36 + data (the file minus the first 8 bytes), fmt
  // chunk size 16, format 1 (PCM), 1 channel, the rate, byte rate = rate × 2, block align 2 and 16
  // bits, then the data size; Rate11025 with 5 samples gives RIFF 46, byte rate 22050 and data 10.
  std::vector<std::uint8_t> expected = {'R',
                                        'I',
                                        'F',
                                        'F',
                                        static_cast<std::uint8_t>((36 + data) & 0xFF),
                                        static_cast<std::uint8_t>(((36 + data) >> 8) & 0xFF),
                                        static_cast<std::uint8_t>(((36 + data) >> 16) & 0xFF),
                                        static_cast<std::uint8_t>((36 + data) >> 24),
                                        'W',
                                        'A',
                                        'V',
                                        'E',
                                        'f',
                                        'm',
                                        't',
                                        ' ',
                                        16,
                                        0,
                                        0,
                                        0,
                                        1,
                                        0,
                                        1,
                                        0,
                                        static_cast<std::uint8_t>(rate & 0xFF),
                                        static_cast<std::uint8_t>((rate >> 8) & 0xFF),
                                        static_cast<std::uint8_t>((rate >> 16) & 0xFF),
                                        static_cast<std::uint8_t>(rate >> 24),
                                        static_cast<std::uint8_t>(byte_rate & 0xFF),
                                        static_cast<std::uint8_t>((byte_rate >> 8) & 0xFF),
                                        static_cast<std::uint8_t>((byte_rate >> 16) & 0xFF),
                                        static_cast<std::uint8_t>(byte_rate >> 24),
                                        2,
                                        0,
                                        16,
                                        0,
                                        'd',
                                        'a',
                                        't',
                                        'a',
                                        static_cast<std::uint8_t>(data & 0xFF),
                                        static_cast<std::uint8_t>((data >> 8) & 0xFF),
                                        static_cast<std::uint8_t>((data >> 16) & 0xFF),
                                        static_cast<std::uint8_t>(data >> 24)};
  // Only the 44 header bytes are compared here; the samples are checked after decoding.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 44), expected);

  // Decoding the samples back shows that order and values survive the writer's buffering,
  // including across several buffers.
  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->samples.size(), c.samples);
  for (std::size_t i = 0; i < c.samples; ++i) {
    EXPECT_EQ(wav->samples[i], static_cast<std::int16_t>(i * 7 - 3000)) << "sample " << i;
  }
}

// The lambda turns each case's name into the test-name suffix, so a failure reads as
// …/HoldsCanonicalFieldsAndSizes/Rate11025.
INSTANTIATE_TEST_SUITE_P(Cases, WavHeaderAfterFinalize,
                         ::testing::Values(HeaderCase{"Empty16k", {1, 16000}, 0},
                                           HeaderCase{"Three8k", {1, 8000}, 3},
                                           // more than one internal buffer of samples
                                           HeaderCase{"ManyBuffers16k", {1, 16000}, 20001},
                                           HeaderCase{"Rate11025", {1, 11025}, 5}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(WavWriter, ReplacesAnExistingFile) {
  TempDir dir;
  const auto path = dir / "clip.wav";
  { std::ofstream(path) << std::string(1000, 'x'); }
  auto writer = WavWriter::create(path, {1, 16000});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_sample(5));
  ASSERT_TRUE(writer->finalize());
  // 44 header bytes plus one 2-byte sample: the old 1000 bytes are truncated, not appended to.
  EXPECT_EQ(read_bytes(path).size(), 46u);
}

// A link planted under the recording's name is replaced, never followed:
// the file it points to keeps its content.
TEST(WavWriter, NeverWritesThroughALink) {
  TempDir dir;
  const auto victim = dir / "victim.txt";
  { std::ofstream(victim) << "keep me"; }
  const auto path = dir / "clip.wav";
  std::filesystem::create_symlink(victim, path);

  auto writer = WavWriter::create(path, {1, 16000});
  ASSERT_TRUE(writer) << writer.error().message();
  ASSERT_TRUE(writer->finalize());
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  // An empty finalized WAV is just the 44-byte header, written to a regular file that took the
  // link's place.
  EXPECT_EQ(read_bytes(path).size(), 44u);
  const auto kept = read_bytes(victim);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

TEST(WavWriter, FileIsReadableByItsOwnerOnly) {
  TempDir dir;
  const auto path = dir / "clip.wav";
  auto writer = WavWriter::create(path, {1, 16000});
  ASSERT_TRUE(writer);
  struct stat st {};
  // The mode is checked right after create, before any sample or finalize, so the 0600 permission
  // has to be set when the file is created.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WavWriter, CreationFailureLeavesNoFileAndNoDescriptor) {
  TempDir dir;
  // Counting descriptors before and after catches one left open by the failing create path.
  const std::size_t fds = open_fd_count();
  auto writer = WavWriter::create(dir / "missing" / "clip.wav", {1, 16000});
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().message(), "No such file or directory (os error 2)");
  EXPECT_TRUE(writer.error().is_not_found());
  // create makes no missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_EQ(open_fd_count(), fds);
}

// A writer dropped without finalize still completes the header and closes.
TEST(WavWriter, DestructionFinalisesAndCloses) {
  TempDir dir;
  const auto path = dir / "clip.wav";
  const std::size_t fds = open_fd_count();
  {
    auto writer = WavWriter::create(path, {1, 16000});
    ASSERT_TRUE(writer);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer->write_sample(static_cast<std::int16_t>(i)));
  }
  // The count is back to its earlier value once the writer goes out of scope, so the destructor
  // closed the descriptor.
  EXPECT_EQ(open_fd_count(), fds);
  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  // 10 samples make 20 data bytes and a RIFF size of 36 + 20 = 56, so the destructor rewrote both
  // size fields.
  EXPECT_EQ(wav->data_size, 20u);
  EXPECT_EQ(wav->riff_size, 56u);
  EXPECT_EQ(wav->samples.size(), 10u);
}

TEST(WavWriter, ClosedWriterRefusesFurtherUse) {
  TempDir dir;
  auto writer = WavWriter::create(dir / "clip.wav", {1, 16000});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->finalize());
  EXPECT_FALSE(writer->is_open());
  // A closed writer reports failure for further samples and a second finalize instead of touching
  // the file.
  EXPECT_FALSE(writer->write_sample(1));
  EXPECT_FALSE(writer->finalize());
}

// A full disk (here: a file-size limit) loses samples but never leaves a
// file whose header disagrees with its data, nor an open descriptor.
TEST(WavWriter, WriteFailureKeepsTheFileConsistentAndClosesOnFinalize) {
  TempDir dir;
  const auto path = dir / "clip.wav";
  const std::size_t fds = open_fd_count();

  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing the
  // test process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  // 10000 bytes of data at 2 bytes per sample leave room for 5000 samples after the header.
  limit.rlim_cur = 44 + 10000;  // room for 5000 samples
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

  std::size_t failures = 0;
  {
    auto writer = WavWriter::create(path, {1, 16000});
    ASSERT_TRUE(writer);
    // 20000 samples need 40000 data bytes, four times the room, so later writes have to fail.
    for (int i = 0; i < 20000; ++i) {
      if (!writer->write_sample(static_cast<std::int16_t>(i))) ++failures;
    }
    (void)writer->finalize();
    EXPECT_FALSE(writer->is_open());
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit and the handler are restored before the checks, so the file can be read back
  // whatever they find.
  std::signal(SIGXFSZ, old_handler);

  EXPECT_GT(failures, 0u);
  EXPECT_EQ(open_fd_count(), fds);
  auto wav = read_wav(path);
  ASSERT_TRUE(wav);
  // The header must match what actually reached the disk: file length = 44 + data and RIFF size =
  // 36 + data, with data inside the limit and even, so no half sample.
  EXPECT_EQ(wav->bytes.size(), 44u + wav->data_size);
  EXPECT_EQ(wav->riff_size, 36u + wav->data_size);
  EXPECT_LE(wav->data_size, 10000u);
  EXPECT_EQ(wav->data_size % 2, 0u);
  // What reached the disk is the start of the stream, in order.
  for (std::size_t i = 0; i < wav->samples.size(); ++i) {
    // Sample i was written as i, so an exact match shows the file holds a gap-free prefix of the
    // stream.
    ASSERT_EQ(wav->samples[i], static_cast<std::int16_t>(i));
  }
}

}  // namespace
}  // namespace sayloom::audio
