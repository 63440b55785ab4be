/*
 * Runs the shared Files contract suite against the in-memory fake, then tests the fake's own test
 * features: failures injected by operation, path and count, a hook called at each step, the
 * recorded call log, and path normalisation. The atomic write shows up as three recorded steps:
 * WriteAtomic, a write to a hidden .tmp sibling, and a rename over the target. If any of those
 * steps fails, the old file must remain and no temporary file may be left behind.
 */
#include "platform/fake/posix/fake_files.hpp"

#include "platform/linux/posix/files_contract.hpp"

#include <algorithm>
#include <stdexcept>

namespace sayloom::platform::test {
namespace {

using fake::FakeFiles;
using fake::FileCall;
using fake::FileOp;

// Adapter the contract suite drives; every contract test works below the /w directory created up
// front.
class FakeHarness {
 public:
  FakeHarness() { files_.add_directory("/w"); }
  Files& files() { return files_; }
  fs::path root() const { return "/w"; }
  void put(const fs::path& p, const std::string& bytes) { files_.put(p, bytes); }
  void make_dir(const fs::path& p) { files_.add_directory(p); }
  // Lists the names directly inside dir: files come from the fake's file list, while directories
  // can only be found by lookup, so only the fixed names the contract uses are probed.
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& p : files_.file_paths()) {
      if (p.parent_path() == dir) names.push_back(p.filename().string());
    }
    // Directories directly below `dir` (found through the files below them
    // or as empty directories).
    for (const std::string name : {"target", "dir", "a", "no"}) {
      if (files_.is_directory(dir / name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  FakeFiles files_;
};

using Harnesses = ::testing::Types<FakeHarness>;
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, FilesContract, Harnesses);

// --- failure injection in the atomic write --------------------------------

struct AtomicFailure {
  FileOp op;
  int errnum;
  const char* message;
};

// Names each row from the operation's name and the error number, for PrintToStringParamName.
void PrintTo(const AtomicFailure& f, std::ostream* os) { *os << fake::to_string(f.op) << "_" << f.errnum; }

class FakeAtomicWriteFailureTest : public ::testing::TestWithParam<AtomicFailure> {
 protected:
  FakeFiles files;
  const fs::path path = "/cfg/Sayloom/config.json";
  // Each case starts with an existing file holding old, so the test can see whether the failed
  // write replaced it.
  void SetUp() override { files.put(path, "old"); }
};

TEST_P(FakeAtomicWriteFailureTest, OldFileStaysAndTemporaryFileIsRemoved) {
  files.fail(GetParam().op, GetParam().errnum);
  // context wraps the error, so long_form shows the added text, a blank line, Caused by, and the
  // system message with its os error number.
  const auto r = files.write_atomic(path, "new").context("write config");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().long_form(), std::string("write config\n\nCaused by:\n    ") + GetParam().message);
  EXPECT_EQ(r.error().code()->value(), GetParam().errnum);
  EXPECT_EQ(files.content(path), "old");
  // Only the target is left, so the temporary file was removed even when the failure came after it
  // was written.
  EXPECT_EQ(files.file_paths(), std::vector<fs::path>{path});
  ASSERT_FALSE(files.calls(FileOp::WriteAtomic).empty());
  // The outer WriteAtomic call is recorded as failed whichever inner step failed.
  EXPECT_FALSE(files.calls(FileOp::WriteAtomic).front().ok);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FakeAtomicWriteFailureTest,
    ::testing::Values(AtomicFailure{FileOp::WriteAtomic, EIO, "Input/output error (os error 5)"},
                      AtomicFailure{FileOp::AtomicTempWrite, ENOSPC, "No space left on device (os error 28)"},
                      AtomicFailure{FileOp::AtomicRename, EACCES, "Permission denied (os error 13)"}),
    ::testing::PrintToStringParamName());

TEST(FakeFilesTest, AtomicWriteRecordsItsSteps) {
  FakeFiles files;
  files.add_directory("/d");
  ASSERT_TRUE(files.write_atomic("/d/h.json", "[]").ok());
  const auto calls = files.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (FileCall{FileOp::WriteAtomic, "/d/h.json", "[]", true}));
  // The temporary file sits in the same directory, named with a leading dot and a .tmp suffix.
  EXPECT_EQ(calls[1], (FileCall{FileOp::AtomicTempWrite, "/d/.h.json.tmp", "[]", true}));
  // The rename is logged under the target path with empty content.
  EXPECT_EQ(calls[2], (FileCall{FileOp::AtomicRename, "/d/h.json", "", true}));
}

TEST(FakeFilesTest, TheTemporaryFileExistsOnlyBetweenTheSteps) {
  FakeFiles files;
  files.put("/d/h.json", "old");
  bool seen_during_rename = false;
  // At the rename step the temporary file is still present, so the hook runs before the rename
  // takes effect.
  files.set_hook([&](FileOp op, const fs::path&) {
    if (op == FileOp::AtomicRename) seen_during_rename = files.is_file("/d/.h.json.tmp");
  });
  ASSERT_TRUE(files.write_atomic("/d/h.json", "new").ok());
  EXPECT_TRUE(seen_during_rename);
  EXPECT_FALSE(files.is_file("/d/.h.json.tmp"));
}

TEST(FakeFilesTest, FailuresCanBeLimitedToAPathAndACount) {
  FakeFiles files;
  files.add_directory("/d");
  // The last two arguments limit the rule to one path and to a single failure; after that the rule
  // no longer applies.
  files.fail(FileOp::Append, ENOSPC, fs::path("/d/a.log"), 1);
  const auto first = files.append("/d/a.log", "1");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().code()->value(), ENOSPC);
  EXPECT_TRUE(files.append("/d/b.log", "x").ok());  // other path unaffected
  EXPECT_TRUE(files.append("/d/a.log", "2").ok());  // only once
  // The failed append wrote nothing, so only the second append's text is there.
  EXPECT_EQ(files.content("/d/a.log"), "2");
}

TEST(FakeFilesTest, RemoveFailureKeepsTheFileAndItsCode) {
  FakeFiles files;
  files.put("/tmp/rec.wav", "RIFF");
  files.fail(FileOp::Remove, EACCES);
  const auto r = files.remove("/tmp/rec.wav");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code()->value(), EACCES);
  // EACCES is not reported as not-found, so a caller can tell a refused removal from a missing
  // file.
  EXPECT_FALSE(r.error().is_not_found());
  EXPECT_TRUE(files.is_file("/tmp/rec.wav"));
  files.clear_failures();
  EXPECT_TRUE(files.remove("/tmp/rec.wav").ok());
}

TEST(FakeFilesTest, LatestRuleWinsAndExistsCanBeMadeToFail) {
  FakeFiles files;
  files.put("/x", "1");
  files.fail(FileOp::ReadAll, EIO);
  // A second rule for the same operation replaces the first, so EACCES, not EIO, is returned.
  files.fail(FileOp::ReadAll, EACCES);
  EXPECT_EQ(files.read_all("/x").error().code()->value(), EACCES);
  files.fail(FileOp::Exists, EIO);
  // exists has no error to return, so an injected failure reads as false even though the file is
  // there.
  EXPECT_FALSE(files.exists("/x"));
}

TEST(FakeFilesTest, PathsAreComparedAfterNormalisation) {
  FakeFiles files;
  files.put("/a/b/f.txt", "x");
  // Dot and dot-dot segments are resolved before lookup; value_or yields ? on error, so a failure
  // shows up as a mismatch.
  EXPECT_EQ(files.read_all("/a/./b/../b/f.txt").value_or("?"), "x");
  EXPECT_TRUE(files.is_directory("/a/b/"));
  // A relative path resolves against the current directory, which the fake always has.
  ASSERT_TRUE(files.write_whole("rel.txt", "r").ok());  // "." always exists
  EXPECT_EQ(files.content("./rel.txt"), "r");
}

TEST(FakeFilesTest, HookMayThrowAndNothingChanges) {
  FakeFiles files;
  files.add_directory("/d");
  files.set_hook([](FileOp op, const fs::path&) {
    if (op == FileOp::Append) throw std::runtime_error("injected");
  });
  // A throwing hook stops the operation before anything changes, and the exception reaches the
  // caller.
  EXPECT_THROW((void)files.append("/d/x", "a"), std::runtime_error);
  EXPECT_FALSE(files.is_file("/d/x"));
  files.set_hook(nullptr);
  EXPECT_TRUE(files.append("/d/x", "a").ok());
}

TEST(FakeFilesTest, EraseRemovesADirectoryTree) {
  FakeFiles files;
  files.put("/cfg/Sayloom/config.json", "{}");
  files.put("/cfg/Other/x", "1");
  files.erase("/cfg/Sayloom");
  EXPECT_FALSE(files.is_directory("/cfg/Sayloom"));
  EXPECT_EQ(files.file_paths(), std::vector<fs::path>{"/cfg/Other/x"});
  // After erase the parent folder is gone, so writing into it reports not-found instead of
  // creating the folder.
  EXPECT_TRUE(files.write_whole("/cfg/Sayloom/config.json", "{}").error().is_not_found());
}

}  // namespace
}  // namespace sayloom::platform::test
