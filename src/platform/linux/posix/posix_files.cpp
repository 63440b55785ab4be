/*
 * Implements file reading and writing on raw POSIX calls, retrying on EINTR and returning each
 * failure as an os_error of its errno. Atomic replacement writes a hidden sibling temporary with a
 * random suffix, syncs it and renames it over the target. remove_atomic_leftovers deletes only
 * names of that exact pattern, so temporaries left by a crash can be cleaned later. link_target
 * follows symbolic links one at a time to find the file that a write through the path would reach.
 */
#include "platform/linux/posix/posix_files.hpp"

#include "core/fd_write.hpp"

#include "core/os_error.hpp"
#include "platform/linux/posix/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

namespace sayloom::platform {

namespace {

// Adds O_CLOEXEC to every open and retries while a signal interrupts it; returns the descriptor,
// or -1 with errno set.
int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd = 0;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes every byte; returns 0 or errno.
int write_all(int fd, std::string_view bytes) { return write_all_pieces(fd, std::span(&bytes, 1)); }

// Six random letters and digits for a temporary file name.
constexpr std::size_t kSuffixLength = 6;

bool is_suffix_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// ".<name>.tmp", the start of every temporary file of write_atomic. Built
// by appending: GCC 12 at -O3 warns (-Wrestrict, a false positive) on
// `"." + name`.
std::string temp_prefix(const std::filesystem::path& path) {
  std::string prefix(".");
  prefix.append(path.filename().string()).append(".tmp");
  return prefix;
}

// kChars holds 62 characters plus the terminating NUL, so sizeof kChars - 2 = 61 is the last valid
// index. The generator is per thread and seeded once, so concurrent callers never share its state.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string out(kSuffixLength, 'x');
  for (char& ch : out) ch = kChars[pick(rng)];
  return out;
}

// Mode 0666 is narrowed by the umask when the file is created. The close result is checked because
// a failing close can be the only report of a lost write.
Result<void> write_with_flags(const std::filesystem::path& path, std::string_view bytes, int flags) {
  UniqueFd fd(open_retry(path.c_str(), flags, 0666));
  if (!fd.valid()) return os_error(errno);
  if (const int err = write_all(fd.get(), bytes); err != 0) return os_error(err);
  if (const int err = fd.close(); err != 0) return os_error(err);
  return {};
}

}  // namespace

Result<std::string> PosixFiles::read_all(const std::filesystem::path& path) {
  UniqueFd fd(open_retry(path.c_str(), O_RDONLY));
  if (!fd.valid()) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  // Opening a directory read-only succeeds, so fstat is what rejects it.
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  std::string out;
  // st_size only sizes the reservation: reading goes on until read returns 0, so a file that grows
  // or reports size 0 is still read whole.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> PosixFiles::read_tail(const std::filesystem::path& path, std::uint64_t max_bytes) {
  UniqueFd fd(open_retry(path.c_str(), O_RDONLY));
  if (!fd.valid()) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  // A negative size counts as 0. Example: a 100-byte file with max_bytes 30 gives start 70 and
  // reads bytes 70 to 99.
  const auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  std::string out;
  out.reserve(static_cast<std::size_t>(size - start));
  char buf[65536];
  auto offset = static_cast<off_t>(start);
  // Reads to the current end: a line appended meanwhile may come along.
  while (out.size() < max_bytes) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buf, max_bytes - out.size());
    // pread at an explicit offset leaves the file position alone. The loop stops at max_bytes, so
    // the result never exceeds it even if the file grew.
    const ssize_t n = ::pread(fd.get(), buf, static_cast<std::size_t>(want), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
  return out;
}

Result<void> PosixFiles::write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  // A path ending in a separator names no file to write; that is reported as EISDIR.
  if (path.filename().empty()) return os_error(EISDIR);
  const std::filesystem::path dir = path.parent_path();
  // A hidden, uniquely named sibling, so the rename stays within one file
  // system. Created with 0666 like a plain create, so the umask applies
  // without touching the process-wide umask.
  std::string temp;
  int raw = -1;
  // O_EXCL makes a name already taken fail with EEXIST, and only then is another suffix tried, up
  // to 100 times. Any other open error ends the write at once.
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = (dir / temp_prefix(path).append(random_suffix())).string();
    raw = open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (raw < 0 && errno != EEXIST) return os_error(errno);
  }
  if (raw < 0) return os_error(EEXIST);
  UniqueFd fd(raw);
  // On any later failure the temporary is closed and deleted, so nothing is left beside the
  // target.
  const auto fail = [&](int err) -> Result<void> {
    fd.close();
    ::unlink(temp.c_str());
    return os_error(err);
  };
  // Keep the permissions of the file being replaced.
  struct stat st {};
  // Only an existing regular file lends its mode. stat follows links, so a linked target gives the
  // mode of the file it points to. A new file keeps the umask-narrowed 0666.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(errno);
  }
  if (const int err = write_all(fd.get(), bytes); err != 0) return fail(err);
  // The data is synced before the rename, so the new name never points at contents not yet on
  // disk.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (const int err = fd.close(); err != 0) return fail(err);
  // rename replaces the target in one step, so readers see either the old or the new contents.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable; a failure here cannot undo it, so ignore.
  UniqueFd dir_fd(open_retry(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir_fd.valid()) ::fsync(dir_fd.get());
  return {};
}

Result<std::filesystem::path> PosixFiles::link_target(const std::filesystem::path& path) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit for one lookup
  std::filesystem::path current = path;
  // hops runs from 0 to 40, so a chain of 40 links resolves to its final file and a 41st link
  // gives ELOOP.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;  // the file to create
      return os_error(errno);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    // The buffer is one byte larger than the link's size, so a result that fills it exactly can be
    // taken as possibly truncated. An st_size of 0 starts the buffer at 4096.
    std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096, '\0');
    for (;;) {
      const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return os_error(errno);
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link changed meanwhile
    }
    const std::filesystem::path next(target);
    // Not normalised: ".." after a linked folder means what the kernel says.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return os_error(ELOOP);
}

Result<void> PosixFiles::remove_atomic_leftovers(const std::filesystem::path& path) {
  if (path.filename().empty()) return os_error(EISDIR);
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  // Exactly the names write_atomic makes: ".<name>.tmp" and the random suffix.
  const std::string prefix = temp_prefix(path);
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (ec.value() == ENOENT) return {};
    return os_error(ec.value());
  }
  int first_error = 0;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Example for a path named notes: the prefix .notes.tmp has 10 characters, so only
    // 16-character names that start with it and end in six letters or digits match.
    if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), is_suffix_char)) continue;
    struct stat st {};
    // lstat is used so that a symbolic link or a directory with a matching name is left alone.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Keeps going past a failed unlink and reports the first errno; a file already gone counts as
    // removed.
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT && first_error == 0) first_error = errno;
  }
  // An error while iterating is reported only when no unlink failed before it.
  if (ec && first_error == 0) first_error = ec.value();
  if (first_error != 0) return os_error(first_error);
  return {};
}

Result<void> PosixFiles::write_whole(const std::filesystem::path& path, std::string_view bytes) {
  // O_TRUNC rewrites the file in place, unlike write_atomic, so a reader may see it partly
  // written.
  return write_with_flags(path, bytes, O_WRONLY | O_CREAT | O_TRUNC);
}

Result<void> PosixFiles::append(const std::filesystem::path& path, std::string_view bytes) {
  // O_APPEND makes each write go to the current end of the file.
  return write_with_flags(path, bytes, O_WRONLY | O_CREAT | O_APPEND);
}

Result<void> PosixFiles::append_pieces(const std::filesystem::path& path,
                                       std::span<const std::string_view> pieces) {
  UniqueFd fd(open_retry(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666));
  if (!fd.valid()) return os_error(errno);
  if (const int err = write_all_pieces(fd.get(), pieces); err != 0) return os_error(err);
  if (const int err = fd.close(); err != 0) return os_error(err);
  return {};
}

Result<void> PosixFiles::remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return os_error(errno);
  return {};
}

Result<std::uint64_t> PosixFiles::size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> PosixFiles::create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return os_error(ec.value());
  return {};
}

// stat follows links, so a dangling link counts as absent. Any stat error, not only ENOENT, gives
// false.
bool PosixFiles::exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace sayloom::platform
