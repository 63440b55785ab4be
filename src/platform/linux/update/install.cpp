/*
 * Copies a downloaded package over the running program's executable, relaunches it, and provides a
 * scratch folder type for downloads. replace_executable streams the package through copy_into and
 * write_all into a temporary file beside the executable, sets its mode, syncs it and renames it
 * over the target, so the old file stays in place until that final rename. Any failure after the
 * temporary file exists unlinks it. PrivateFolder owns a mkdtemp folder and deletes it recursively
 * on remove() or destruction. start_program spawns the given path with the current environment and
 * returns without waiting.
 */
#include "platform/linux/update/install.hpp"

#include "platform/linux/posix/unique_fd.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

// Passed to posix_spawn below so the child gets this process's environment.
extern char** environ;

namespace sayloom::platform::linux_update {
namespace {

// Loops until every byte is written: write may accept fewer bytes than asked, and EINTR retries
// instead of failing.
Result<void> write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return {};
}

// Appends the whole of `from` to the already-open descriptor `to` in 64 KiB reads; a zero-byte
// read is end of file and success, and `to` stays open for the caller.
Result<void> copy_into(const std::filesystem::path& from, int to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Error::from_errno(errno).context(fmt::format("cannot read {}", from.string()));
  std::vector<char> buffer(64 * 1024);
  while (true) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno).context(fmt::format("cannot read {}", from.string()));
    }
    if (n == 0) return {};
    if (auto w = write_all(to, buffer.data(), static_cast<std::size_t>(n)); !w) return w;
  }
}

}  // namespace

Result<PrivateFolder> PrivateFolder::create(const std::filesystem::path& parent) {
  // mkdtemp replaces the trailing XXXXXX in place, so `pattern` holds the created path afterwards.
  std::string pattern = (parent / "sayloom-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {  // mode 0700
    return Error::from_errno(errno).context(fmt::format("cannot create a download folder in {}", parent.string()));
  }
  return PrivateFolder(std::filesystem::path(pattern));
}

// Leaves `other` with an empty path, so its destructor and remove() do nothing and the folder is
// deleted only once.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateFolder::~PrivateFolder() { remove(); }

// Errors from remove_all are ignored; clearing the path makes later calls no-ops.
void PrivateFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

Result<void> replace_executable(const std::filesystem::path& package, const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  // The temporary file sits in the executable's own folder so the rename below stays on one
  // filesystem and swaps the name in one step.
  std::string temp = (folder / ".sayloom-update-XXXXXX").string();
  UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) {
    return Error::from_errno(errno).context(
        fmt::format("{} is not writable — update through the package manager", folder.string()));
  }
  auto fail = [&temp](Error error) {
    ::unlink(temp.c_str());
    return error;
  };
  if (auto copied = copy_into(package, out.get()); !copied) return fail(std::move(copied).error());

  mode_t mode = 0755;
  struct stat old {};
  // Keeps the old permission bits without setuid/setgid and forces owner execute: an old mode
  // 04755 gives 0755, an old 0600 gives 0700; when the old file cannot be stat'ed the mode stays
  // 0755.
  if (::stat(executable.c_str(), &old) == 0) mode = (old.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID}) | S_IXUSR;
  if (::fchmod(out.get(), mode) != 0) return fail(Error::from_errno(errno).context("cannot make the new version executable"));
  // Syncs before the rename so the data is on disk before the executable's name points at it.
  if (::fsync(out.get()) != 0) return fail(Error::from_errno(errno).context("cannot write the new version"));
  // release() takes the descriptor from UniqueFd so it is not closed twice, and a close error is
  // still reported.
  if (::close(out.release()) != 0) return fail(Error::from_errno(errno).context("cannot write the new version"));
  if (::rename(temp.c_str(), executable.c_str()) != 0) {
    return fail(Error::from_errno(errno).context(fmt::format("cannot replace {}", executable.string())));
  }
  return {};
}

Result<void> start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // `owned` keeps the strings alive while argv holds pointers into them; argv ends with the null
  // pointer posix_spawn requires.
  std::vector<std::string> owned;
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn uses the path as given, with no PATH search, and returns an error number instead
  // of setting errno, hence from_errno(rc).
  int rc = ::posix_spawn(&pid, owned[0].c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error::from_errno(rc).context(fmt::format("cannot start {}", program.string()));
  return {};
}

}  // namespace sayloom::platform::linux_update
