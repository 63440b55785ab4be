/*
 * Runs the shared FilesContract typed suite on PosixFiles through PosixHarness, which gives the
 * contract a fresh temporary root plus helpers to plant files and list a folder's sorted names.
 * POSIX-only cases follow. They check that write_atomic keeps the mode of a replaced file, applies
 * the umask to a new one and reports ENOTDIR below a plain file. They also check that concurrent
 * writers never expose mixed contents, and that remove_atomic_leftovers deletes only names of the
 * exact temporary pattern.
 */
#include "platform/linux/posix/posix_files.hpp"

#include "platform/linux/posix/files_contract.hpp"
#include "platform/linux/posix/temp_dir.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace sayloom::platform::test {
namespace {

class PosixHarness {
 public:
  Files& files() { return files_; }
  fs::path root() const { return dir_.path(); }
  void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void make_dir(const fs::path& p) { fs::create_directories(p); }
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  ScopedTempDir dir_;
  PosixFiles files_;
};

using Harnesses = ::testing::Types<PosixHarness>;
// Instantiates every test of the FilesContract suite once for each harness type listed in
// Harnesses.
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, FilesContract, Harnesses);

class PosixFilesTest : public ::testing::Test {
 protected:
  ScopedTempDir dir;
  PosixFiles files;
  PosixHarness helper;
};

TEST_F(PosixFilesTest, AtomicWriteKeepsThePermissionsOfTheReplacedFile) {
  const auto p = dir.path() / "config.json";
  ASSERT_TRUE(files.write_whole(p, "old").ok());
  ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
  ASSERT_TRUE(files.write_atomic(p, "new").ok());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PosixFilesTest, AtomicWriteOfANewFileFollowsTheUmask) {
  // The old mask is restored before any assertion runs, so a failing check cannot leave mask 022
  // in place for later tests in this process.
  const mode_t old_mask = ::umask(022);
  const auto p = dir.path() / "new.json";
  const auto r = files.write_atomic(p, "{}");
  ::umask(old_mask);
  ASSERT_TRUE(r.ok());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(PosixFilesTest, AtomicWriteIntoAFileInsteadOfAFolderFails) {
  // The folder is a plain file: the temporary file cannot be created.
  const auto blocker = dir.path() / "blocker";
  ASSERT_TRUE(files.write_whole(blocker, "x").ok());
  const auto r = files.write_atomic(blocker / "config.json", "data");
  ASSERT_FALSE(r.ok());
  // The error keeps the system code, and creating a file below a regular file yields ENOTDIR.
  EXPECT_EQ(r.error().code()->value(), ENOTDIR);
  EXPECT_EQ(files.read_all(blocker).value_or("?"), "x");
}

TEST_F(PosixFilesTest, ConcurrentAtomicWritesNeverMixContents) {
  // Every reader sees one whole version, and no temporary file survives.
  const auto p = dir.path() / "history.json";
  ASSERT_TRUE(files.write_whole(p, std::string(4096, 'a')).ok());
  std::vector<std::thread> writers;
  for (char c : {'b', 'c', 'd', 'e'}) {
    writers.emplace_back([&, c] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(files.write_atomic(p, std::string(4096, c)).ok());
    });
  }
  // The main thread reads while four writers each replace the file 20 times; every read must be
  // 4096 bytes all equal to its first byte, so any mix of two versions fails.
  for (int i = 0; i < 200; ++i) {
    const auto content = files.read_all(p);
    ASSERT_TRUE(content.ok());
    ASSERT_EQ(content->size(), 4096u);
    EXPECT_EQ(std::count(content->begin(), content->end(), content->front()), 4096);
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(helper.names_in(dir.path()), std::vector<std::string>{"history.json"});
}

TEST_F(PosixFilesTest, LeftoversOfAnInterruptedAtomicWriteAreRemovedAndNothingElse) {
  // What a process killed between creating the temporary file and the rename
  // leaves behind, beside files that only look similar.
  const auto p = dir.path() / "config.json";
  helper.put(p, "{}");
  // These two match the temporary pattern the test expects: a dot, the target's name, ".tmp" and
  // exactly six letters or digits.
  for (const char* name : {".config.json.tmpAb12Cd", ".config.json.tmp0zZ9xy"}) helper.put(dir.path() / name, "{\"cut");
  // Each kept name breaks one part of that pattern: no suffix, a '-' in the suffix, seven
  // characters, another target's name, or no leading dot; the target itself also stays.
  const std::vector<std::string> kept = {".config.json.tmp", ".config.json.tmpAb-2Cd", ".config.json.tmpAb12Cde",
                                         ".history.json.tmpAb12Cd", "config.json", "config.json.tmpAb12Cd"};
  for (const auto& name : kept) {
    if (name != "config.json") helper.put(dir.path() / name, "x");
  }
  ASSERT_TRUE(files.remove_atomic_leftovers(p).ok());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kept);
  // A folder that does not exist holds no leftovers.
  EXPECT_TRUE(files.remove_atomic_leftovers(dir.path() / "missing" / "config.json").ok());
}

TEST_F(PosixFilesTest, LargeFilesReadWhole) {
  std::string big(300000, '\0');
  // Since 7 is odd, i * 7 truncated to a byte runs through every byte value, zero included, so
  // reading and writing must be binary and complete.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const auto p = dir.path() / "big.wav";
  ASSERT_TRUE(files.write_whole(p, big).ok());
  EXPECT_EQ(files.read_all(p).value_or(""), big);
  EXPECT_EQ(files.size(p).value_or(0), big.size());
}

}  // namespace
}  // namespace sayloom::platform::test
