/*
 * Runs test helper programs as child processes whose standard output is read through a pipe.
 * start() puts the child in a process group of its own so that stop() can signal it together with
 * everything it started. read_line() and read_all() share one buffer: a partial line left by
 * read_line() is returned at the front of read_all()'s result. wait() reaps the child and closes
 * the pipe, and run_command() chains start, read_all and wait, letting the destructor stop
 * anything still running.
 */
#include "platform/x11/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sayloom::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero, so once the deadline has passed poll() returns at once instead of waiting.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

// The pipe is O_CLOEXEC, so both originals close in the child on exec while the dup2 copy on fd 1
// stays open. A process group of 0 makes the child's pid its group id, which kill(-pid_) later
// targets. The parent closes the write end so that reads see end of file once every process
// holding it has exited. Throws on pipe or spawn failure.
ChildProcess ChildProcess::start(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  ChildProcess child;
  child.pid_ = pid;
  child.stdout_fd_ = fds[0];
  return child;
}

ChildProcess::~ChildProcess() { stop(); }

// Moves through the assignment operator, leaving the source with pid and descriptor set to -1.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

// stop() first ends and reaps any child this object already owns, so it is not leaked by the
// overwrite.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

// Returns one line without its newline, keeping any following bytes for the next call. Timeout,
// end of file and read errors all give nullopt; a last line with no newline stays in the buffer.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (stdout_fd_ < 0) return std::nullopt;
    pollfd p{stdout_fd_, POLLIN, 0};
    if (poll(&p, 1, ms_left(deadline)) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Reads until end of file and hands back the whole buffer, emptying it. On timeout it returns
// nullopt and keeps what it has buffered; with the pipe already closed it returns the buffer at
// once.
std::optional<std::string> ChildProcess::read_all(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (stdout_fd_ >= 0) {
    pollfd p{stdout_fd_, POLLIN, 0};
    if (poll(&p, 1, ms_left(deadline)) <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  return std::exchange(buffer_, std::string());
}

// Polls waitpid every 5 ms without blocking. After a signal the result is 128 plus the signal
// number, e.g. 137 for SIGKILL. A successful reap also closes the pipe.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + bound;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (stdout_fd_ >= 0) close(stdout_fd_);
      stdout_fd_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// SIGTERM to the whole group with 3 s to exit, then SIGKILL with 3 s more; afterwards the object
// owns nothing.
void ChildProcess::stop() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    if (!wait(std::chrono::seconds(3))) {
      kill(-pid_, SIGKILL);
      (void)wait(std::chrono::seconds(3));
    }
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stdout_fd_ = -1;
  pid_ = -1;
}

// Output is empty if the child does not close its stdout in time; wait() gets its own full bound,
// so the call can take up to twice the bound before the destructor stops the child.
RunResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
  auto child = ChildProcess::start(argv);
  RunResult result;
  result.output = child.read_all(bound).value_or("");
  result.status = child.wait(bound);
  return result;
}

}  // namespace sayloom::testing
