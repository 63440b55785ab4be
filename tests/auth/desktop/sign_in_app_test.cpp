// Sign-in as the user meets it: the program runs; the browser opens a sign-in
// link, which starts the program a second time with the link as its only
// argument; the running instance stores the token in the desktop's keyring
// (here a private gnome-keyring, see with_keyring.sh) and the pages see the
// account. Each test starts its own processes with their own folders.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/secret/secret_credentials.hpp"
#include "support/test_backend/test_backend.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sayloom::testing::Reply;
using sayloom::testing::TestBackend;
using ::testing::HasSubstr;

// A safety net against a hanging program, not a timing check.
bool eventually(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(90)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

struct Sandbox {
  fs::path root;
  Sandbox() {
    char tmpl[] = "/tmp/sayloom-signin-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (const char* d : {"cfg/Sayloom", "data", "home", "run"}) fs::create_directories(root / d);
    ::chmod((root / "run").c_str(), 0700);
  }
  ~Sandbox() { fs::remove_all(root); }
  std::string log_text() const { return read_file(root / "cfg" / "Sayloom" / "handler.log"); }
  bool log_has(const std::string& needle) const {
    return log_text().find(needle) != std::string::npos;
  }

  pid_t start(const std::vector<std::string>& args = {}) const {
    static int n = 0;
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0 ||
          v.rfind("HOME=", 0) == 0 || v.rfind("SAYLOOM_", 0) == 0) {
        continue;
      }
      env_text.push_back(v);
    }
    // The session bus, the display and XDG_RUNTIME_DIR stay: the keyring
    // lives on that bus.
    env_text.push_back("XDG_CONFIG_HOME=" + (root / "cfg").string());
    env_text.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env_text.push_back("HOME=" + (root / "home").string());
    env_text.push_back("SAYLOOM_TEST_PAGE_SCRIPT=" + (root / "page.js").string());
    std::vector<char*> envp;
    for (auto& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{SAYLOOM_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = (root / ("out-" + std::to_string(n++) + ".log")).string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, SAYLOOM_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
  }
};

std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(90)) {
  int status = 0;
  if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
    return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  if (!wait_exit(pid, std::chrono::seconds(20))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// {"email":"a@b.c","sub":"42"} as the payload of a JSON Web Token.
constexpr const char* kToken =
    "eyJhbGciOiJIUzI1NiJ9.eyJlbWFpbCI6ImFAYi5jIiwic3ViIjoiNDIifQ.c2lnbmF0dXJl";

TEST(SignIn, SecondStartWithASignInLinkStoresTheTokenAndThePagesSeeTheAccount) {
  TestBackend backend;
  backend.script("GET", "/api/v1/me", Reply::json(200, R"({"words_used":120,"words_limit":2000})"));
  backend.script("POST", "/api/billing/portal",
                 Reply::json(200, R"({"url":"https://billing.invalid/p/1"})"));

  Sandbox box;
  std::ofstream(box.root / "cfg" / "Sayloom" / "config.json")
      << R"({"backend_url":")" << backend.url()
      << R"(/","language":"en","hotkey":"Control+Space","preset":"fast","remove_fillers":true,)"
         R"("launch_at_login":false,"has_completed_onboarding":false})";
  // The onboarding page reads the account again when it changes, as the
  // settings page does, and tries the other account commands.
  std::ofstream(box.root / "page.js") << R"JS(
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

  pid_t first = box.start();
  ASSERT_TRUE(eventually([&] {
    return box.log_has("page-test onboarding: ready /onboarding.html");
  })) << box.log_text();

  const std::string link = std::string("sayloom://auth?token=") + kToken + "&email=a%40b.c";
  pid_t second = box.start({link});
  EXPECT_EQ(wait_exit(second), std::optional<int>(0));

  // Stored in the keyring, under the program's entry.
  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  auto stored = keyring.read("Sayloom", "app-jwt");
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(*stored, std::optional<std::string>(kToken));

  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: portal"); }))
      << box.log_text();
  const std::string log = box.log_text();
  EXPECT_THAT(log, HasSubstr(std::string("[INFO] second instance: argv=[\"") + SAYLOOM_BINARY +
                             R"(", "sayloom://auth?token=<redacted>"])"));
  // The facility's step and the hand-over's step: two complete runs.
  EXPECT_EQ(count(log, "[INFO] deep link: sayloom://auth?token=<redacted>"), 2u);
  EXPECT_EQ(count(log, "[INFO] signed in as Some(\"a@b.c\")"), 2u);
  EXPECT_EQ(log.find(kToken), std::string::npos);  // the token never reaches the log
  EXPECT_EQ(log.find("eyJlbWFpbCI6"), std::string::npos);

  EXPECT_THAT(log,
              HasSubstr("page-test onboarding: account {\"signed_in\":true,\"email\":\"a@b.c\","
                        "\"token_preview\":\"eyJhbGci\xE2\x80\xA6\"}"));
  EXPECT_THAT(
      log,
      HasSubstr(
          R"(page-test onboarding: usage {"words_used":120,"words_limit":2000,"tier":"free"})"));
  EXPECT_THAT(log, HasSubstr(R"(page-test onboarding: portal "https://billing.invalid/p/1")"));
  auto requests = backend.requests();
  ASSERT_GE(requests.size(), 2u);
  for (const auto& r : requests)
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken);

  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);  // the first instance runs on
  stop(first);
}

}  // namespace
