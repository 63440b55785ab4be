// The sayloom program as a user starts it: fresh settings folder, first
// start, page bridge, exit policy, second start, quit. Each test starts its
// own process with its own folders; the pages are driven by the test-build
// page script (SAYLOOM_TEST_PAGE_SCRIPT).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Waits for a condition; a safety net against a hanging program, not a
// timing check.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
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

struct Sandbox {
  fs::path root;
  Sandbox() {
    char tmpl[] = "/tmp/sayloom-app-XXXXXX";
    root = ::mkdtemp(tmpl);
    for (const char* d : {"cfg", "data", "home", "run"}) fs::create_directories(root / d);
    ::chmod((root / "run").c_str(), 0700);
  }
  ~Sandbox() { fs::remove_all(root); }
  fs::path log() const { return root / "cfg" / "Sayloom" / "handler.log"; }
  std::string log_text() const { return read_file(log()); }
  bool log_has(const std::string& needle) const { return log_text().find(needle) != std::string::npos; }

  void page_script(const std::string& js) const { std::ofstream(root / "page.js") << js; }

  // Starts the program with this sandbox's folders; output goes to out-N.log.
  pid_t start(const std::vector<std::string>& args = {}) const {
    static int n = 0;
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("XDG_", 0) == 0 || v.rfind("HOME=", 0) == 0 || v.rfind("SAYLOOM_", 0) == 0) continue;
      env_text.push_back(v);
    }
    env_text.push_back("XDG_CONFIG_HOME=" + (root / "cfg").string());
    env_text.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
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

// The exit status of a process that ends by itself; nullopt when it did not.
std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
  int status = 0;
  bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) return std::nullopt;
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

// ---- X11: find a top-level window by title and close it as a window
// manager's close button would (WM_DELETE_WINDOW).
Window find_window(Display* dpy, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name != nullptr) {
    bool match = title == name;
    XFree(name);
    if (match) return w;
  }
  Window root_ret = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root_ret, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && found == 0; ++i) found = find_window(dpy, children[i], title);
    if (children != nullptr) XFree(children);
  }
  return found;
}

bool window_exists(const std::string& title) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  bool found = find_window(dpy, DefaultRootWindow(dpy), title) != 0;
  XCloseDisplay(dpy);
  return found;
}

bool close_window(const std::string& title) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  Window w = find_window(dpy, DefaultRootWindow(dpy), title);
  if (w != 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XFlush(dpy);
  }
  XCloseDisplay(dpy);
  return w != 0;
}

constexpr const char* kReportScript = R"JS(
  const T = window.__sayloomTest;
  T.report("ready " + location.pathname);
)JS";

TEST(SayloomApp, FirstStartOpensOnboardingServesTheBridgeAndQuitsWithZero) {
  Sandbox box;
  box.page_script(R"JS(
    const T = window.__sayloomTest;
    (async () => {
      T.report("version " + JSON.stringify(await sayloom.invoke("cmd_app_version")));
      try { await sayloom.invoke("cmd_no_such_command"); } catch (e) { T.report("unknown " + JSON.stringify(e)); }
      T.report("history " + JSON.stringify(await sayloom.invoke("cmd_get_history")));
      const payload = await new Promise((resolve) => {
        sayloom.listen("test-ping", (e) => resolve(e.payload));
        T.emit("test-ping", { from: "native" });
      });
      await T.report("event " + JSON.stringify(payload));
      await sayloom.invoke("cmd_quit");
    })();
  )JS");
  pid_t pid = box.start();
  auto code = wait_exit(pid);
  if (!code) stop(pid);
  EXPECT_EQ(code, std::optional<int>(0));
  EXPECT_TRUE(fs::exists(box.root / "cfg" / "Sayloom" / "config.json"));
  std::string log = box.log_text();
  EXPECT_THAT(log, ::testing::HasSubstr(R"([INFO] page-test onboarding: version "0.2.29")"));
  EXPECT_THAT(log, ::testing::HasSubstr(R"([INFO] page-test onboarding: unknown "command cmd_no_such_command not found")"));
  EXPECT_THAT(log, ::testing::HasSubstr("[INFO] page-test onboarding: history []"));
  EXPECT_THAT(log, ::testing::HasSubstr(R"([INFO] page-test onboarding: event {"from":"native"})"));
  // The deep-link scheme is registered with the desktop.
  EXPECT_THAT(read_file(box.root / "data" / "applications" / "com.kemro.quiblet.desktop"),
              ::testing::HasSubstr("MimeType=x-scheme-handler/sayloom;"));
  EXPECT_THAT(read_file(box.root / "cfg" / "mimeapps.list"),
              ::testing::HasSubstr("x-scheme-handler/sayloom=com.kemro.quiblet.desktop;"));
}

TEST(SayloomApp, ClosingEveryWindowKeepsItRunningAndASecondStartHandsOver) {
  Sandbox box;
  box.page_script(kReportScript);
  pid_t first = box.start();
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: ready /onboarding.html"); }))
      << box.log_text();
  ASSERT_TRUE(close_window("Welcome to Sayloom"));
  ASSERT_TRUE(eventually([] { return !window_exists("Welcome to Sayloom"); }));

  // Still running: a later start hands its arguments over and ends with 0.
  pid_t second = box.start({"--from-test", "sayloom://auth?token=secret.value&email=a@b.c"});
  EXPECT_EQ(wait_exit(second), std::optional<int>(0));
  EXPECT_THAT(box.log_text(), ::testing::HasSubstr(std::string("second instance: argv=[\"") + SAYLOOM_BINARY +
                                                   R"(", "--from-test", "sayloom://auth?token=<redacted>"])"));
  EXPECT_EQ(box.log_text().find("secret.value"), std::string::npos);
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);  // the first instance runs on
  stop(first);
}

TEST(SayloomApp, OnboardingDoneOpensNoWindow) {
  Sandbox box;
  fs::create_directories(box.root / "cfg" / "Sayloom");
  std::ofstream(box.root / "cfg" / "Sayloom" / "config.json")
      << R"({"backend_url":"https://backend.invalid","language":"en","hotkey":"Control+Space","preset":"fast",)"
         R"("remove_fillers":true,"launch_at_login":true,"has_completed_onboarding":true})";
  box.page_script(kReportScript);
  pid_t pid = box.start();
  // launch_at_login true: the autostart entry appears; no page is opened.
  ASSERT_TRUE(eventually([&] { return fs::exists(box.root / "cfg" / "autostart" / "com.kemro.quiblet.desktop"); }));
  pid_t second = box.start();  // once set-up is through, a second start is answered
  EXPECT_EQ(wait_exit(second), std::optional<int>(0));
  EXPECT_FALSE(box.log_has("page-test"));
  EXPECT_FALSE(window_exists("Welcome to Sayloom"));
  stop(pid);
}

}  // namespace
