// Child processes for the desktop tests: start with a pipe on standard
// output, read lines with a bound, stop by pid (SIGTERM, then SIGKILL).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sayloom::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts `argv` (argv[0] looked up in PATH) with the current environment;
  // the child gets its own process group so that what it starts can be
  // stopped with it.
  static ChildProcess start(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output (without the line feed); none at end of
  // output or when `bound` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds bound);
  // Everything on standard output until the child closes it (bounded).
  std::optional<std::string> read_all(std::chrono::milliseconds bound);
  // Waits for the exit (bounded); the exit status, or none.
  std::optional<int> wait(std::chrono::milliseconds bound);
  // SIGTERM to the child's process group, SIGKILL after a grace period.
  void stop();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffer_;
};

// Runs a command to completion and returns its standard output and exit
// status (none when it did not finish within `bound`).
struct RunResult {
  std::optional<int> status;
  std::string output;
};
RunResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds bound);

}  // namespace sayloom::testing
