/*
 * Runs the program for end-to-end tests. AppSandbox makes a temporary root of private folders and
 * removes it on destruction. start builds an environment that points the program at those folders
 * and spawns it, with its output going to a numbered log. wait_exit, stop and send_control_line
 * then wait on the process or write to its control FIFO, polling so that a hanging program ends
 * the wait within its limit.
 */
#include "support/app_harness/app_harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace sayloom::testing::app {

namespace fs = std::filesystem;

std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An unopened stream inserts nothing, so the result is then the empty string.
  text << in.rdbuf();
  return text.str();
}

AppSandbox::AppSandbox(std::string binary, AppSandboxOptions options)
    : binary_(std::move(binary)), options_(std::move(options)) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the writable buffer of tmpl is
  // passed.
  std::string tmpl = "/tmp/sayloom-" + options_.name + "-XXXXXX";
  root_ = ::mkdtemp(tmpl.data());
  for (const char* d : {"cfg", "data", "home", "run", "cache", "state"}) fs::create_directories(root_ / d);
  ::chmod((root_ / "run").c_str(), 0700);
}

AppSandbox::~AppSandbox() {
  std::error_code ignored;  // a daemon of the session may still be removing its files
  fs::remove_all(root_, ignored);
}

bool AppSandbox::log_has(const std::string& needle) const {
  return log_text().find(needle) != std::string::npos;
}

void AppSandbox::page_script(const std::string& js) const { std::ofstream(root_ / "page.js") << js; }

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

pid_t AppSandbox::start(const std::vector<std::string>& args) const {
  // The counter is shared by every sandbox in the process, so log names keep counting across
  // sandboxes, e.g. out-0.log, then out-1.log.
  static int n = 0;
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    // HOME and SAYLOOM_* are always dropped; with its own runtime folder every XDG_* variable
    // goes, otherwise only the config and data ones.
    bool replaced = starts_with(v, "HOME=") || starts_with(v, "SAYLOOM_") ||
                    (options_.own_runtime_dir ? starts_with(v, "XDG_")
                                              : starts_with(v, "XDG_CONFIG_HOME=") ||
                                                    starts_with(v, "XDG_DATA_HOME="));
    // An entry of add_env takes the place of the inherited one of its name.
    for (const std::string& extra : extra_env_) {
      // The prefix is the entry up to and including '=', so "FOO=1" drops an inherited "FOO=…" but
      // not "FOOBAR=…".
      replaced = replaced || starts_with(v, extra.substr(0, extra.find('=') + 1).c_str());
    }
    if (!replaced) env_text.push_back(v);
  }
  env_text.push_back("XDG_CONFIG_HOME=" + (root_ / "cfg").string());
  env_text.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
  if (options_.own_runtime_dir) {
    env_text.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    // Never left unset: the web process's graphics library then keeps its
    // shaders under the home folder of the account's password entry, not HOME.
    env_text.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    env_text.push_back("XDG_STATE_HOME=" + (root_ / "state").string());
  }
  env_text.push_back("HOME=" + (root_ / "home").string());
  env_text.push_back("SAYLOOM_TEST_PAGE_SCRIPT=" + (root_ / "page.js").string());
  env_text.insert(env_text.end(), extra_env_.begin(), extra_env_.end());
  std::vector<char*> envp;
  // envp and argv point into env_text and argv_text, which must stay alive until posix_spawn has
  // run.
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{binary_};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = (root_ / ("out-" + std::to_string(n++) + ".log")).string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Stderr is a duplicate of the log opened on stdout, so both streams land in one file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so binary_ must be a path to the file.
  int rc = posix_spawn(&pid, binary_.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << binary_;
  return pid;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A process ended by a signal gives 128 plus its number, e.g. 143 for SIGTERM (15).
  return 128 + WTERMSIG(status);
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  if (!wait_exit(pid, std::chrono::seconds(20))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

bool send_control_line(const std::filesystem::path& fifo, const std::string& line, std::chrono::seconds limit) {
  int fd = -1;
  eventually([&] {
    // A non-blocking open of a FIFO for writing fails until a reader has it open, so the loop
    // waits for the program to open its end.
    fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  }, limit);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  // Succeeds only when the whole line went out in a single write.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

}  // namespace sayloom::testing::app
