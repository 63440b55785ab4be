// Behaviour every `Files` implementation shares, run against the real POSIX
// one (in a temporary directory) and the in-memory fake.
//
// A harness type H provides: Files& files(); fs::path root() (an existing,
// empty directory); void put(path, bytes); void make_dir(path);
// std::vector<std::string> names_in(dir) (sorted entry names of a directory).
#pragma once

#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace sayloom::platform::test {

namespace fs = std::filesystem;

// Each test gets its own harness h; files() and at() resolve paths against h.root(), which starts
// empty.
template <typename H>
class FilesContract : public ::testing::Test {
 protected:
  H h;
  Files& files() { return h.files(); }
  fs::path at(const std::string& rel) { return h.root() / rel; }
};

// Typed test suite: it runs only for harness types passed to INSTANTIATE_TYPED_TEST_SUITE_P, and
// each new test must also be listed in REGISTER_TYPED_TEST_SUITE_P below.
TYPED_TEST_SUITE_P(FilesContract);

TYPED_TEST_P(FilesContract, ReadOfMissingFileIsNotFound) {
  const auto r = this->files().read_all(this->at("missing.json"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_not_found());
  // The message is the system text followed by "(os error 2)", so the fake has to produce the same
  // wording.
  EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
}

TYPED_TEST_P(FilesContract, WholeWriteRoundTripsBytes) {
  // The explicit length 6 keeps the NUL and the bytes after it; the second write of "x" has to
  // truncate the file to 1 byte.
  const std::string bytes("a\0b\xFF\r\n", 6);
  ASSERT_TRUE(this->files().write_whole(this->at("f.bin"), bytes).ok());
  EXPECT_EQ(this->files().read_all(this->at("f.bin")).value_or("?"), bytes);
  ASSERT_TRUE(this->files().write_whole(this->at("f.bin"), "x").ok());  // truncates
  EXPECT_EQ(this->files().read_all(this->at("f.bin")).value_or("?"), "x");
  EXPECT_EQ(this->files().size(this->at("f.bin")).value_or(99), 1u);
}

TYPED_TEST_P(FilesContract, AppendCreatesThenExtends) {
  const auto p = this->at("log.txt");
  ASSERT_TRUE(this->files().append(p, "one\n").ok());
  ASSERT_TRUE(this->files().append(p, "two\n").ok());
  EXPECT_EQ(this->files().read_all(p).value_or("?"), "one\ntwo\n");
}

TYPED_TEST_P(FilesContract, WritesIntoAMissingFolderFailWithNotFound) {
  const auto p = this->at("no/such/dir/f.txt");
  // None of the three writes creates parent folders, and each failure has to report not found.
  for (const auto& r : {this->files().write_whole(p, "x"), this->files().append(p, "x"),
                        this->files().write_atomic(p, "x")}) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_not_found()) << r.error().message();
  }
  EXPECT_FALSE(this->files().exists(this->at("no")));
}

TYPED_TEST_P(FilesContract, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  const auto p = this->at("config.json");
  this->h.put(p, "old");
  ASSERT_TRUE(this->files().write_atomic(p, "new content").ok());
  EXPECT_EQ(this->files().read_all(p).value_or("?"), "new content");
  ASSERT_TRUE(this->files().write_atomic(this->at("fresh.json"), "").ok());
  EXPECT_EQ(this->files().read_all(this->at("fresh.json")).value_or("?"), "");
  // Only the target names remain, so any temporary file must be renamed into place or removed;
  // empty content is allowed.
  EXPECT_EQ(this->h.names_in(this->h.root()), (std::vector<std::string>{"config.json", "fresh.json"}));
}

TYPED_TEST_P(FilesContract, AtomicWriteOverADirectoryFailsAndCleansUp) {
  // Renaming a file over a non-empty directory fails at the last step.
  const auto p = this->at("target");
  this->h.make_dir(p);
  this->h.put(p / "inside.txt", "keep");
  // context replaces the message with "write target" but keeps the system code, and the
  // directory's content stays untouched.
  const auto r = this->files().write_atomic(p, "data").context("write target");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "write target");
  EXPECT_TRUE(r.error().code().has_value());
  EXPECT_EQ(this->files().read_all(p / "inside.txt").value_or("?"), "keep");
  EXPECT_EQ(this->h.names_in(this->h.root()), (std::vector<std::string>{"target"}));
}

TYPED_TEST_P(FilesContract, RemoveKeepsTheSystemCode) {
  const auto p = this->at("gone.wav");
  this->h.put(p, "RIFF");
  ASSERT_TRUE(this->files().remove(p).ok());
  EXPECT_FALSE(this->files().exists(p));
  // A second remove fails as not found even with context added, and so does size on the removed
  // path.
  const auto again = this->files().remove(p).context("delete recording");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().is_not_found());
  const auto size = this->files().size(p);
  ASSERT_FALSE(size.ok());
  EXPECT_TRUE(size.error().is_not_found());
}

TYPED_TEST_P(FilesContract, CreateDirectoriesMakesParentsAndAcceptsExisting) {
  const auto d = this->at("a/b/c");
  // The second call on an existing path must also succeed.
  ASSERT_TRUE(this->files().create_directories(d).ok());
  ASSERT_TRUE(this->files().create_directories(d).ok());
  EXPECT_TRUE(this->files().exists(this->at("a/b")));
  ASSERT_TRUE(this->files().write_whole(d / "f", "x").ok());
  // Below a file there can be no directory.
  const auto r = this->files().create_directories(d / "f" / "sub");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code()->value(), ENOTDIR);
}

TYPED_TEST_P(FilesContract, DirectoriesAreNotFiles) {
  const auto d = this->at("dir");
  this->h.make_dir(d);
  EXPECT_TRUE(this->files().exists(d));
  // Reading a directory gives EISDIR; append and remove on it fail and leave it in place.
  const auto read = this->files().read_all(d);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code()->value(), EISDIR);
  EXPECT_FALSE(this->files().append(d, "x").ok());
  EXPECT_FALSE(this->files().remove(d).ok());
  EXPECT_TRUE(this->files().exists(d));
}

TYPED_TEST_P(FilesContract, ReadTailGivesTheLastBytes) {
  const auto p = this->at("tail.log");
  std::string bytes;
  // The content cycles a–z over 20000 bytes; the last byte has index 19999, and 19999 % 26 = 5
  // gives 'f', so the last five bytes are "bcdef".
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(this->files().write_whole(p, bytes).ok());
  EXPECT_EQ(this->files().read_tail(p, 5).value_or("?"), bytes.substr(bytes.size() - 5));
  // The tail rules: a count larger than the file gives the whole file, 0 gives empty, and an empty
  // file gives empty; a missing file gives the same message as read_all, and a directory gives
  // EISDIR.
  EXPECT_EQ(this->files().read_tail(p, 70000).value_or("?"), bytes);  // shorter file: all of it
  EXPECT_EQ(this->files().read_tail(p, 0).value_or("?"), "");
  ASSERT_TRUE(this->files().write_whole(p, "").ok());
  EXPECT_EQ(this->files().read_tail(p, 10).value_or("?"), "");
  const auto missing = this->files().read_tail(this->at("none.log"), 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  this->h.make_dir(this->at("dir"));
  const auto dir = this->files().read_tail(this->at("dir"), 10);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().code()->value(), EISDIR);
}

REGISTER_TYPED_TEST_SUITE_P(FilesContract, ReadOfMissingFileIsNotFound, WholeWriteRoundTripsBytes,
                            AppendCreatesThenExtends, WritesIntoAMissingFolderFailWithNotFound,
                            AtomicWriteReplacesAndLeavesNoTemporaryFile,
                            AtomicWriteOverADirectoryFailsAndCleansUp, RemoveKeepsTheSystemCode,
                            CreateDirectoriesMakesParentsAndAcceptsExisting, DirectoriesAreNotFiles,
                            ReadTailGivesTheLastBytes);

}  // namespace sayloom::platform::test
