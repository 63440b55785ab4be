// Owns a file descriptor and closes it once: at destruction, or earlier
// through close() where the caller wants close()'s error.
//
// Threads: an owner object of one thread; no locks.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sayloom::platform {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { close(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Returns 0 or the errno of close().
  int close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace sayloom::platform
