// Runs the `sayloom` program as a user starts it, for the end-to-end tests:
// a sandbox of private folders, a start with those folders in the
// environment, and waits on the log and on the process.
// All functions run on the test's thread and take no locks; `start` may be
// called from one thread at a time only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace sayloom::testing::app {

// The default patience of the waits below.
inline constexpr std::chrono::seconds kAppPatience{60};

// Waits for a condition (polling every 20 ms: conditions here read files); a
// safety net against a hanging program, not a timing check.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = kAppPatience) {
  return sayloom::testing::eventually(done, limit, std::chrono::milliseconds(20));
}

// The whole file; empty when it cannot be read.
std::string read_whole_file(const std::filesystem::path& path);

struct AppSandboxOptions {
  // The temporary folder is /tmp/sayloom-<name>-XXXXXX.
  std::string name = "app";
  // true: the program gets a runtime folder of its own (root/run), cache
  // and state folders of its own (root/cache, root/state) and no other XDG_*
  // variable of the caller. false: it keeps the caller's
  // XDG_RUNTIME_DIR (and so the services living there, e.g. a keyring).
  bool own_runtime_dir = true;
};

// A temporary root with cfg/, data/, home/, run/ (0700), cache/ and state/,
// removed on destruction.
class AppSandbox {
 public:
  AppSandbox(std::string binary, AppSandboxOptions options);
  ~AppSandbox();
  AppSandbox(const AppSandbox&) = delete;
  AppSandbox& operator=(const AppSandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path log() const { return root_ / "cfg" / "Sayloom" / "handler.log"; }
  std::string log_text() const { return read_whole_file(log()); }
  bool log_has(const std::string& needle) const;

  // The script the test build of the program runs in every page.
  void page_script(const std::string& js) const;

  // Starts the program with this sandbox's folders; its output goes to
  // root/out-N.log. Records a test failure when it cannot start.
  pid_t start(const std::vector<std::string>& args = {}) const;

  // One more "NAME=value" entry for the environment of later starts, in
  // place of the caller's variable NAME (the caller's own SAYLOOM_*
  // variables are never passed on).
  void add_env(std::string entry) { extra_env_.push_back(std::move(entry)); }

 private:
  std::string binary_;
  AppSandboxOptions options_;
  std::filesystem::path root_;
  std::vector<std::string> extra_env_;
};

// A page script for the sign-in tests: every page reports "ready <path>";
// on the first "account-changed" it reads the account again, as the settings
// page does, tries the other account commands and reports each reply
// ("account …", "usage …", "portal …").
inline constexpr const char* kAccountReportScript = R"JS(
    const T = window.__sayloomTest;
    let done = false;
    sayloom.listen("account-changed", async () => {
      if (done) return;
      done = true;
      T.report("account " + JSON.stringify(await sayloom.invoke("cmd_get_account")));
      T.report("usage " + JSON.stringify(await sayloom.invoke("cmd_get_usage")));
      T.report("portal " + JSON.stringify(await sayloom.invoke("cmd_open_billing_portal")));
    });
    T.report("ready " + location.pathname);
  )JS";

// The exit status of a process that ends by itself (128 + signal when it was
// killed); nullopt when it did not end within `limit`.
std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit = kAppPatience);

// SIGTERM, then SIGKILL when it does not end within 20 s; reaps the process.
void stop(pid_t pid);

// Writes `line` and a line feed to the test build's control FIFO `fifo`
// (lines such as "capture" or "emit NAME"), once the program has it open for
// reading (within `limit`); false when it never did or the write failed.
bool send_control_line(const std::filesystem::path& fifo, const std::string& line,
                       std::chrono::seconds limit = kAppPatience);

}  // namespace sayloom::testing::app
