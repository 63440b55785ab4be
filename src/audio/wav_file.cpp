#include "audio/wav_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/os_error.hpp"

namespace sayloom::audio {

std::string ReservedWav::candidate_name(std::string_view stem, std::size_t n) {
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, a false
  // positive) on `"-" + std::to_string(n)`.
  std::string name(stem);
  if (n >= 2) name.append("-").append(std::to_string(n));
  name.append(".wav");
  return name;
}

Result<ReservedWav> ReservedWav::create(const std::filesystem::path& dir, std::string_view stem) {
  for (std::size_t n = 1; n <= kMaxSuffix; ++n) {
    std::filesystem::path path = dir / candidate_name(stem, n);
    int fd = -1;
    do {
      // O_EXCL also refuses a link of that name (it is never followed).
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return ReservedWav(std::move(path), fd);
    if (errno != EEXIST) return os_error(errno);
  }
  return Error("no free recording name");
}

ReservedWav::ReservedWav(ReservedWav&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ReservedWav& ReservedWav::operator=(ReservedWav&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReservedWav::~ReservedWav() { discard(); }

Result<WavWriter> ReservedWav::into_writer(const WavSpec& spec) {
  if (fd_ < 0) return Error("the recording file is no longer reserved");
  return WavWriter::adopt(std::exchange(fd_, -1), spec);
}

void ReservedWav::discard() {
  if (fd_ < 0) return;
  const int fd = std::exchange(fd_, -1);
  struct stat ours {};
  struct stat named {};
  // Remove the name only while it still refers to the file we created.
  if (::fstat(fd, &ours) == 0 && ::lstat(path_.c_str(), &named) == 0 && ours.st_dev == named.st_dev &&
      ours.st_ino == named.st_ino) {
    (void)::unlink(path_.c_str());
  }
  ::close(fd);
}

}  // namespace sayloom::audio
