// The local backend's executable as a user starts it: on a free loopback
// port, with a data folder of its own under a test's folder, its first line
// of output read for the address and its log kept in a file.
//
// Threads: the test's thread; no locks.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"

extern char** environ;

namespace sayloom::local_backend::testing {

class BackendProcess {
 public:
  // `extra` are further options (for instance --model-dir).
  explicit BackendProcess(const std::filesystem::path& root, std::vector<std::string> extra = {})
      : data_(root / "backend"), log_(root / "backend.log") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {::sayloom::testing::built_file(SAYLOOM_LOCAL_BACKEND_IN_BUILD), "--port",
                                     "0", "--data-dir", data_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line names the address: "listening on http://127.0.0.1:<port>".
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) == 0) origin_ = line.substr(prefix.size());
  }
  ~BackendProcess() {
    if (pid_ > 0 && !stopped_) ::sayloom::testing::app::stop(pid_);
  }
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  // "http://127.0.0.1:<port>"; empty when the backend did not start.
  const std::string& origin() const { return origin_; }
  int port() const { return std::stoi(origin_.substr(origin_.rfind(':') + 1)); }
  pid_t pid() const { return pid_; }
  std::string log() const { return ::sayloom::testing::app::read_whole_file(log_); }
  // SIGTERM; the exit status.
  std::optional<int> terminate() {
    ::kill(pid_, SIGTERM);
    stopped_ = true;
    return ::sayloom::testing::app::wait_exit(pid_, std::chrono::seconds(90));
  }

  // A line of the process's status in /proc, in kB ("VmHWM", "VmRSS").
  std::optional<long> status_kb(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return std::nullopt;
  }

 private:
  std::filesystem::path data_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  bool stopped_ = false;
  std::string origin_;
};

}  // namespace sayloom::local_backend::testing
