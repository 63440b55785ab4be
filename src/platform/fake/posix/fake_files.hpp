// In-memory `Files` for tests: a tree of directories and files, a record of
// every operation, and failures injected per operation.
//
//   FakeFiles files;
//   files.put("/cfg/Sayloom/config.json", "{}");          // parents created
//   files.fail(FileOp::AtomicRename, EACCES);              // every rename fails
//   files.fail(FileOp::Append, ENOSPC, "/cfg/x.log", 1);   // only the next one
//   ... run the code under test ...
//   files.content("/cfg/Sayloom/config.json");             // still "{}"
//   files.calls();                                         // what was done
//
// Directory rules follow POSIX: writing a file needs its parent directory
// (ENOENT otherwise), a directory cannot be written, read or removed as a
// file (EISDIR), and creating a directory below a file fails (ENOTDIR). The
// roots "/" and "." (and the empty path) always exist. Paths are compared
// after lexical normalisation.
//
// write_atomic runs as two recorded steps, AtomicTempWrite (the temporary
// file "<dir>/.<name>.tmp") and AtomicRename; a failure of either leaves the
// old file and no temporary file behind; remove_atomic_leftovers removes a
// "<dir>/.<name>.tmp" that a test put there.
//
// Threads: every method is safe from any thread; one internal mutex guards
// the state. The hook runs outside that mutex, so it may block or call back
// into the fake.
#pragma once

#include "platform/files.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sayloom::platform::fake {

enum class FileOp {
  ReadAll,
  ReadTail,
  WriteAtomic,      // the whole atomic write (fails before anything is written)
  AtomicTempWrite,  // step 1 of write_atomic: the temporary file
  AtomicRename,     // step 2 of write_atomic: rename over the target
  WriteWhole,
  Append,
  Remove,
  Size,
  CreateDirectories,
  Exists,
};

const char* to_string(FileOp op);

struct FileCall {
  FileOp op;
  std::filesystem::path path;
  std::string bytes;  // for writes and appends: the bytes given
  bool ok = true;     // false when the operation failed

  friend bool operator==(const FileCall&, const FileCall&) = default;
};

class FakeFiles final : public Files {
 public:
  FakeFiles() = default;

  // --- Files ---------------------------------------------------------------
  Result<std::string> read_all(const std::filesystem::path& path) override;
  Result<std::string> read_tail(const std::filesystem::path& path, std::uint64_t max_bytes) override;
  Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) override;
  Result<void> remove_atomic_leftovers(const std::filesystem::path& path) override;
  Result<void> write_whole(const std::filesystem::path& path, std::string_view bytes) override;
  Result<void> append(const std::filesystem::path& path, std::string_view bytes) override;
  Result<void> remove(const std::filesystem::path& path) override;
  Result<std::uint64_t> size(const std::filesystem::path& path) override;
  Result<void> create_directories(const std::filesystem::path& path) override;
  bool exists(const std::filesystem::path& path) override;

  // --- test set-up and inspection (not recorded as calls) ------------------
  // Creates or replaces a file, creating its parent directories.
  void put(const std::filesystem::path& path, std::string bytes);
  // Creates a directory and its parents.
  void add_directory(const std::filesystem::path& path);
  // Removes a file or a directory with everything below it.
  void erase(const std::filesystem::path& path);
  std::optional<std::string> content(const std::filesystem::path& path) const;
  bool is_file(const std::filesystem::path& path) const;
  bool is_directory(const std::filesystem::path& path) const;
  // Every file path, sorted.
  std::vector<std::filesystem::path> file_paths() const;

  // Makes `op` fail with `errnum`: only on `path` when given (else on any
  // path), for the next `times` calls (negative: until cleared). Exists
  // "fails" by answering false. The latest matching rule wins.
  void fail(FileOp op, int errnum = EIO, std::optional<std::filesystem::path> path = std::nullopt,
            int times = -1);
  void clear_failures();

  // Called before every recorded operation, outside the internal lock, with
  // the operation and path; may block (to test concurrency) or throw (to
  // test a caller that must survive a failing operation).
  void set_hook(std::function<void(FileOp, const std::filesystem::path&)> hook);

  std::vector<FileCall> calls() const;
  // The recorded calls of one operation kind.
  std::vector<FileCall> calls(FileOp op) const;
  void clear_calls();

 private:
  struct FailRule {
    FileOp op;
    std::optional<std::filesystem::path> path;
    int errnum;
    int times;
  };

  static std::filesystem::path key(const std::filesystem::path& path);
  void run_hook(FileOp op, const std::filesystem::path& path);
  // Consumes a matching failure rule; returns its errno or 0. Needs mutex_.
  int take_failure(FileOp op, const std::filesystem::path& k);
  void record(FileOp op, const std::filesystem::path& path, std::string_view bytes, bool ok);
  bool parent_is_directory(const std::filesystem::path& k) const;
  // errno for writing a file at k, or 0. Needs mutex_.
  int write_check(const std::filesystem::path& k) const;
  void add_directory_locked(const std::filesystem::path& k);

  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::string> files_;
  std::set<std::filesystem::path> dirs_;
  std::vector<FailRule> rules_;
  std::vector<FileCall> calls_;
  std::function<void(FileOp, const std::filesystem::path&)> hook_;
};

}  // namespace sayloom::platform::fake
