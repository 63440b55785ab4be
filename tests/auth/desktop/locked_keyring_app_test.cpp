// Sign-in with a locked keyring, as it happens on a desktop after the keyring
// was locked (or never unlocked at login): the save makes the keyring show
// its unlock prompt (gcr-prompter, on this test's own X server), and a person
// takes their time to answer it. Meanwhile the program's windows must stay
// live, and the sign-in must not be lost; a prompt the person cancels must be
// reported, not swallowed. The keyring is the private gnome-keyring of
// with_display.sh --keyring, password "pw".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/secret/secret_credentials.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"

namespace {

namespace fs = std::filesystem;
using sayloom::testing::app::eventually;
using sayloom::testing::app::stop;
using sayloom::testing::app::wait_exit;
using ::testing::HasSubstr;

// A safety net against a hanging program or keyring, not a timing check.
constexpr std::chrono::seconds kPatience{90};
// How long the person takes to answer the prompt: longer than any short
// bound a store call might have.
constexpr std::chrono::seconds kPersonThinks{15};

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// What a shell command prints; empty when it fails.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// The keyring's prompt window, or "" when none is shown.
std::string prompt_window() {
  std::string ids = output_of("xdotool search --onlyvisible --class gcr-prompter 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

// Gives the prompt the keyboard and types into it, as a person would.
bool answer_prompt(const std::string& window, const std::string& keys) {
  return std::system(("xdotool windowactivate --sync " + window + " >/dev/null 2>&1; xdotool windowfocus --sync " +
                      window + " && " + keys)
                         .c_str()) == 0;
}

// Locks every collection of the session's keyring (this process is on the
// same session bus as the program).
void lock_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << (error ? error->message : "");
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  gint n = secret_service_lock_sync(service, collections, nullptr, &locked, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_GT(n, 0);
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
}

// Every page pings the program (a command round trip through the main
// thread) four times a second and reports each answer, and reports what
// "account-changed" brings and the account it then reads.
constexpr const char* kPageScript = R"JS(
    const T = window.__sayloomTest;
    let pongs = 0;
    (async () => {
      for (;;) {
        await sayloom.invoke("cmd_app_version");
        T.report("pong " + (++pongs));
        await new Promise((r) => setTimeout(r, 250));
      }
    })();
    sayloom.listen("account-changed", async (e) => {
      T.report("changed " + JSON.stringify(e.payload));
      if (e.payload === null) T.report("account " + JSON.stringify(await sayloom.invoke("cmd_get_account")));
    });
    T.report("ready " + location.pathname);
  )JS";

struct Sandbox : sayloom::testing::app::AppSandbox {
  Sandbox()
      : AppSandbox(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD),
                   {.name = "keyring", .own_runtime_dir = false}) {
    fs::create_directories(root() / "cfg" / "Sayloom");
    std::ofstream(root() / "cfg" / "Sayloom" / "config.json")
        << R"({"backend_url":"http://127.0.0.1:9/","language":"en","hotkey":"Control+Space",)"
           R"("preset":"fast","remove_fillers":true,"launch_at_login":false,"has_completed_onboarding":false})";
    page_script(kPageScript);
  }
  std::size_t pongs() const { return count(log_text(), "page-test onboarding: pong "); }
};

// {"email":"a@b.c"} as the payload of a JSON Web Token.
constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJlbWFpbCI6ImFAYi5jIn0.c2ln";

TEST(LockedKeyring, TheSignInWaitsForTheUnlockWhileTheWindowsStayLive) {
  Sandbox box;
  pid_t first = box.start();
  ASSERT_TRUE(eventually([&] { return box.pongs() > 0; }, kPatience)) << box.log_text();
  lock_keyring();

  pid_t second = box.start({std::string("sayloom://auth?token=") + kToken + "&email=a%40b.c"});
  EXPECT_EQ(wait_exit(second, kPatience), std::optional<int>(0));
  std::string prompt;
  ASSERT_TRUE(eventually([&] { return !(prompt = prompt_window()).empty(); }, kPatience)) << box.log_text();

  // The person reads the prompt and thinks; the program goes on answering
  // its windows, and has not given the sign-in up.
  const std::size_t pongs_at_prompt = box.pongs();
  std::this_thread::sleep_for(kPersonThinks);
  const std::string waiting = box.log_text();
  EXPECT_GE(box.pongs(), pongs_at_prompt + 3) << "the windows got no answers while the prompt was open";
  EXPECT_EQ(count(waiting, "signed in as"), 0u);
  EXPECT_EQ(count(waiting, "could not save token"), 0u) << waiting;

  ASSERT_EQ(prompt_window(), prompt) << "the prompt went away unanswered";
  ASSERT_TRUE(answer_prompt(prompt, "xdotool type --delay 60 pw && xdotool key Return"));

  // The link was handed over twice (the deep-link step and the argument
  // list): both runs sign in, each after its token is stored.
  ASSERT_TRUE(eventually([&] { return count(box.log_text(), "page-test onboarding: account ") >= 2; }, kPatience))
      << box.log_text();
  const std::string log = box.log_text();
  EXPECT_EQ(count(log, "[INFO] signed in as Some(\"a@b.c\")"), 2u);
  EXPECT_EQ(count(log, "page-test onboarding: changed null"), 2u);
  EXPECT_LT(log.find("signed in as"), log.find("page-test onboarding: changed null"));
  EXPECT_THAT(log, HasSubstr("page-test onboarding: account {\"signed_in\":true,\"email\":\"a@b.c\","));
  EXPECT_EQ(log.find(kToken), std::string::npos);

  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  auto stored = keyring.read("Sayloom", "app-jwt");
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(*stored, std::optional<std::string>(kToken));

  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);  // the first instance runs on
  stop(first);
}

// The person cancels the prompt: the sign-in is not kept, and the program
// says so to its pages (and the log) instead of dropping it silently.
TEST(LockedKeyring, ACancelledPromptIsReportedToThePages) {
  Sandbox box;
  pid_t first = box.start();
  ASSERT_TRUE(eventually([&] { return box.pongs() > 0; }, kPatience)) << box.log_text();
  lock_keyring();

  pid_t second = box.start({"sayloom://auth?token=other.token&email=b%40c.d"});
  EXPECT_EQ(wait_exit(second, kPatience), std::optional<int>(0));
  // Each of the two runs asks once; cancel every prompt that shows.
  ASSERT_TRUE(eventually(
      [&] {
        if (std::string prompt = prompt_window(); !prompt.empty()) answer_prompt(prompt, "xdotool key Escape");
        return count(box.log_text(), "page-test onboarding: changed {") >= 2;
      },
      kPatience))
      << box.log_text();
  const std::string log = box.log_text();
  EXPECT_EQ(count(log, "[ERROR] could not save token: save token"), 2u);
  EXPECT_THAT(log, HasSubstr(R"(page-test onboarding: changed {"error":"could not save token: save token"})"));
  EXPECT_EQ(count(log, "signed in as"), 0u);
  EXPECT_EQ(count(log, "page-test onboarding: changed null"), 0u);

  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);
  stop(first);
}

}  // namespace
