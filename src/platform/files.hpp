// File-system seam: every file the program reads or writes goes through a
// `Files`, so tests can run on an in-memory fake with injected failures
// (src/platform/fake/posix/fake_files.hpp) and the product on the real one
// (src/platform/linux/posix/posix_files.hpp).
//
// Errors carry the system error code (`Error::code()`, `Error::is_not_found()`)
// and a message of the form "<system text> (os error <n>)"; callers add their
// own context phrase.
//
// Threads: implementations are safe to call from any thread at the same time;
// each call is one blocking file operation (run it off the UI thread and off
// async workers when the file may be large). No lock of the caller is taken.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace sayloom::platform {

class Files {
 public:
  virtual ~Files() = default;

  // The whole file as bytes.
  virtual Result<std::string> read_all(const std::filesystem::path& path) = 0;

  // The last `max_bytes` bytes of the file (the whole file when it is
  // shorter). Only that part is read. The default reads the whole file;
  // real implementations override it.
  virtual Result<std::string> read_tail(const std::filesystem::path& path, std::uint64_t max_bytes) {
    Result<std::string> all = read_all(path);
    if (!all.ok()) return all;
    std::string bytes = std::move(*all);
    if (bytes.size() > max_bytes) bytes.erase(0, bytes.size() - static_cast<std::size_t>(max_bytes));
    return bytes;
  }

  // Replaces the file with `bytes` so that a reader sees the old or the new
  // content, never a mix: writes a temporary file in the same folder, flushes
  // it to disk and renames it over `path`. On any failure the old file is
  // left untouched and the temporary file is removed.
  virtual Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) = 0;

  // The file that a write meant for `path` should replace: `path` itself,
  // or, when it is a symbolic link, the file at the end of its chain of
  // links (a relative link is taken from the folder that holds it). The end
  // of the chain need not exist (it is then the file to create). A chain of
  // more than 40 links is an error (ELOOP). Writing the returned path with
  // write_atomic keeps the links as they are, for instance a settings file
  // kept in a repository and linked into place. The default has no links.
  virtual Result<std::filesystem::path> link_target(const std::filesystem::path& path) { return path; }

  // Removes the temporary files that write_atomic of `path` left in its
  // folder when the process died before the rename (their content never
  // became the file's, so they are garbage). Call it only while nothing else
  // writes `path`, e.g. at start-up. A missing folder is success.
  virtual Result<void> remove_atomic_leftovers(const std::filesystem::path& path) = 0;

  // Creates or truncates the file and writes `bytes` (not atomic).
  virtual Result<void> write_whole(const std::filesystem::path& path, std::string_view bytes) = 0;

  // Opens the file for appending (creating it when missing), writes `bytes`
  // and closes it again.
  virtual Result<void> append(const std::filesystem::path& path, std::string_view bytes) = 0;
  // The same for bytes given in pieces, written one after the other as one
  // append (the default joins them and calls append).
  virtual Result<void> append_pieces(const std::filesystem::path& path, std::span<const std::string_view> pieces) {
    std::string joined;
    for (std::string_view piece : pieces) joined += piece;
    return append(path, joined);
  }

  // Deletes a file. A missing file is an error whose is_not_found() is true.
  virtual Result<void> remove(const std::filesystem::path& path) = 0;

  // Size of a file in bytes.
  virtual Result<std::uint64_t> size(const std::filesystem::path& path) = 0;

  // Creates the directory and every missing parent; an existing directory is
  // success.
  virtual Result<void> create_directories(const std::filesystem::path& path) = 0;

  // True when something (file or directory) exists at `path`.
  virtual bool exists(const std::filesystem::path& path) = 0;

 protected:
  Files() = default;
  Files(const Files&) = default;
  Files& operator=(const Files&) = default;
};

}  // namespace sayloom::platform
