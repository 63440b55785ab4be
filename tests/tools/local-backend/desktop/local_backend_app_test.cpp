// The program as a user meets it with the local backend: the backend runs on
// a free loopback port, the program's settings point at it, the user signs in
// on the backend's page (posted here as a browser posts the form), the browser
// hands the deep link to the desktop, which starts the program's registered
// scheme handler (a second start with the link), and the pages see the
// account and its usage.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/app_harness/app_harness.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sayloom::testing::app::eventually;
using sayloom::testing::app::read_whole_file;
using sayloom::testing::app::stop;
using sayloom::testing::app::wait_exit;
using ::testing::HasSubstr;

constexpr std::chrono::seconds kPatience{90};

// The backend executable on a free port with its own data folder.
class BackendProcess {
 public:
  explicit BackendProcess(const fs::path& root) : data_(root / "backend"), log_(root / "backend.log") {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {SAYLOOM_LOCAL_BACKEND_BINARY, "--port", "0", "--data-dir", data_.string()};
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
    if (pid_ > 0 && !stopped_) stop(pid_);
  }

  const std::string& origin() const { return origin_; }
  int port() const { return std::stoi(origin_.substr(origin_.rfind(':') + 1)); }
  std::string log() const { return read_whole_file(log_); }
  // SIGTERM; the exit status.
  std::optional<int> terminate() {
    ::kill(pid_, SIGTERM);
    stopped_ = true;
    return wait_exit(pid_, kPatience);
  }

 private:
  fs::path data_;
  fs::path log_;
  pid_t pid_ = -1;
  bool stopped_ = false;
  std::string origin_;
};

struct Sandbox : sayloom::testing::app::AppSandbox {
  Sandbox() : AppSandbox(SAYLOOM_BINARY, {.name = "localbackend", .own_runtime_dir = false}) {
    fs::create_directories(root() / "cfg" / "Sayloom");
  }
};

// Starts a helper program with the sandbox's folders, as the program itself
// is started (HOME and the XDG folders of the sandbox, no SAYLOOM_ variables).
pid_t spawn_in(const Sandbox& box, std::vector<std::string> args) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("SAYLOOM_", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        v.rfind("XDG_DATA_HOME=", 0) == 0)
      continue;
    env_text.push_back(v);
  }
  env_text.push_back("XDG_CONFIG_HOME=" + (box.root() / "cfg").string());
  env_text.push_back("XDG_DATA_HOME=" + (box.root() / "data").string());
  env_text.push_back("HOME=" + (box.root() / "home").string());
  std::vector<char*> envp;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (box.root() / "opener.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << args[0];
  return pid;
}

std::string unescape_amp(std::string text) {
  for (auto at = text.find("&amp;"); at != std::string::npos; at = text.find("&amp;", at + 1))
    text.replace(at, 5, "&");
  return text;
}

TEST(LocalBackendApp, SignInThroughTheBackendsPageShowsTheAccountAndUsage) {
  Sandbox box;
  BackendProcess backend(box.root());
  ASSERT_FALSE(backend.origin().empty()) << backend.log();

  std::ofstream(box.root() / "cfg" / "Sayloom" / "config.json")
      << R"({"backend_url":")" << backend.origin()
      << R"(","language":"en","hotkey":"Control+Space","preset":"balanced","remove_fillers":true,)"
         R"("launch_at_login":false,"has_completed_onboarding":false})";
  box.page_script(sayloom::testing::app::kAccountReportScript);

  pid_t first = box.start();
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: ready /onboarding.html"); },
                         kPatience))
      << box.log_text();

  // The browser: the sign-in page, then its form posted.
  httplib::Client browser("127.0.0.1", backend.port());
  auto page = browser.Get("/connect-app");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  ASSERT_THAT(page->body, HasSubstr(R"(action="/connect-app")"));
  auto signed_in = browser.Post("/connect-app", {{"Origin", backend.origin()}},
                                "email=dora%40example.org", "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200) << signed_in->body;
  const auto href = signed_in->body.find(R"(id="open-app" href=")");
  ASSERT_NE(href, std::string::npos) << signed_in->body;
  const auto from = href + std::string(R"(id="open-app" href=")").size();
  const std::string link = unescape_amp(signed_in->body.substr(from, signed_in->body.find('"', from) - from));
  ASSERT_THAT(link, ::testing::StartsWith("sayloom://auth?token="));
  const std::string token = link.substr(21, link.find('&') - 21);

  // The browser hands the link to the desktop, which starts the program's
  // registered scheme handler (a second start with the link). `gio open` is
  // that path through GIO, as browsers take it.
  ASSERT_TRUE(eventually([&] { return fs::exists(box.root() / "cfg" / "mimeapps.list"); }, kPatience));
  pid_t opener = spawn_in(box, {"gio", "open", link});
  EXPECT_EQ(wait_exit(opener, kPatience), std::optional<int>(0));

  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: portal"); }, kPatience))
      << box.log_text();
  const std::string log = box.log_text();
  // Through the scheme handler's command line: the hand-over logs it.
  EXPECT_THAT(log, HasSubstr(R"(", "sayloom://auth?token=<redacted>"])"));
  EXPECT_THAT(log, HasSubstr(R"([INFO] signed in as Some("dora@example.org"))"));
  EXPECT_THAT(log, HasSubstr(R"(page-test onboarding: account {"signed_in":true,"email":"dora@example.org",)"));
  EXPECT_THAT(log, HasSubstr(R"(page-test onboarding: usage {"words_used":0,"words_limit":1000000,"tier":"local"})"));
  EXPECT_THAT(log, HasSubstr("page-test onboarding: portal \"" + backend.origin() + "/dashboard\""));
  EXPECT_EQ(log.find(token), std::string::npos);

  stop(first);
  EXPECT_EQ(backend.terminate(), std::optional<int>(0));
  const std::string backend_log = backend.log();
  EXPECT_THAT(backend_log, HasSubstr("GET /api/v1/me 200"));
  EXPECT_THAT(backend_log, HasSubstr("POST /api/billing/portal 200"));
  EXPECT_EQ(backend_log.find(token.substr(token.rfind('.') + 1)), std::string::npos) << backend_log;
}

}  // namespace
