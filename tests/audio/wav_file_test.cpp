// Reserving a recording's file: the first free name, created exclusively,
// never through a link, removed again when left unused.
#include "audio/wav_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/linux/posix/temp_dir.hpp"

namespace sayloom::audio {
namespace {

namespace fs = std::filesystem;

// Reads a file as raw bytes into a string, so contents can be compared exactly.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReservedWav, TakesTheNextFreeNameAndLeavesTakenOnesAlone) {
  platform::test::ScopedTempDir dir;
  std::ofstream(dir.path() / "rec.wav") << "first";
  // The link points at a real file, so create has to skip rec-2.wav instead of following it; only
  // then does victim keep its text.
  fs::create_symlink(dir.path() / "victim", dir.path() / "rec-2.wav");  // a planted link counts as taken
  std::ofstream(dir.path() / "victim") << "not ours";

  auto wav = ReservedWav::create(dir.path(), "rec");
  ASSERT_TRUE(wav.ok()) << wav.error().message();
  // rec.wav and rec-2.wav are taken, so the first free name is rec-3.wav; suffixes start at 2
  // after the bare stem.
  EXPECT_EQ(wav->path(), dir.path() / "rec-3.wav");
  EXPECT_EQ(fs::file_size(wav->path()), 0u);
  EXPECT_EQ(fs::status(wav->path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The first reservation still holds its empty rec-3.wav, so the next call moves on to rec-4.wav.
  auto second = ReservedWav::create(dir.path(), "rec");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->path(), dir.path() / "rec-4.wav");

  EXPECT_EQ(read(dir.path() / "rec.wav"), "first");
  EXPECT_EQ(read(dir.path() / "victim"), "not ours");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "rec-2.wav"));
}

TEST(ReservedWav, BecomesTheWriterOrDisappearsWhenUnused) {
  platform::test::ScopedTempDir dir;
  fs::path used_path;
  {
    auto used = ReservedWav::create(dir.path(), "a");
    ASSERT_TRUE(used.ok());
    used_path = used->path();
    // Turning the reservation into a writer hands the file over: the reservation no longer holds
    // it, a second conversion fails, and the file outlives the reservation.
    auto writer = used->into_writer({1, 16000});
    ASSERT_TRUE(writer.ok());
    EXPECT_FALSE(used->holds_file());
    EXPECT_FALSE(used->into_writer({1, 16000}).ok());  // only once
    ASSERT_TRUE(writer->write_sample(7).ok());
    ASSERT_TRUE(writer->finalize().ok());
  }
  // Header plus one 16-bit sample.
  EXPECT_EQ(fs::file_size(used_path), kWavHeaderSize + 2);  // kept: it holds a recording

  fs::path unused_path;
  {
    auto unused = ReservedWav::create(dir.path(), "b");
    ASSERT_TRUE(unused.ok());
    unused_path = unused->path();
  }
  // A reservation dropped without becoming a writer removes its empty file.
  EXPECT_FALSE(fs::exists(unused_path));

  // A name that meanwhile names another file is not removed.
  {
    auto moved_away = ReservedWav::create(dir.path(), "c");
    ASSERT_TRUE(moved_away.ok());
    // The reserved file is moved away and a new file takes its name, so the reservation's
    // destructor finds c.wav naming some other file.
    fs::rename(moved_away->path(), dir.path() / "elsewhere.wav");
    std::ofstream(dir.path() / "c.wav") << "someone else";
  }
  EXPECT_EQ(read(dir.path() / "c.wav"), "someone else");
}

TEST(ReservedWav, ReportsAFolderThatCannotHoldIt) {
  platform::test::ScopedTempDir dir;
  auto wav = ReservedWav::create(dir.path() / "missing", "rec");
  ASSERT_FALSE(wav.ok());
  // The parent folder is missing; create reports not-found instead of making the folder.
  EXPECT_TRUE(wav.error().is_not_found());
}

}  // namespace
}  // namespace sayloom::audio
