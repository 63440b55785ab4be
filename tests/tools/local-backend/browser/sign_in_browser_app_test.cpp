// A new user signs in from the program as they would: the program runs with
// the local backend; the backend's sign-in page is opened in firefox-esr or
// chromium, the e-mail address typed into its form with real key presses and
// the form sent with Return. The backend must take the browser's own post
// (its page's referrer policy decides what Origin the browser sends) and
// answer with the page that hands the sign-in link over; the user allows the
// browser to open the link with Sayloom (the desktop's handler, which the
// program registered), and the running program stores the token and shows
// the account.
//
// Each case runs on a desktop of its own (with_display.sh --openbox
// --keyring); the browser runs in the sandbox's HOME and XDG folders, as a
// user's browser runs in theirs, so its profile, cache and downloads stay
// there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/atspi/web_views.hpp"
#include "support/app_harness/app_harness.hpp"
// Last: it brings Xlib and its macros.
#include "tools/local-backend/program_sandbox.hpp"

namespace sayloom::local_backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::sayloom::testing::ChildProcess;
using ::sayloom::testing::run_command;
using ::sayloom::testing::WebView;
using ::sayloom::testing::window_title_contains;
using ::sayloom::testing::app::eventually;
using ::testing::HasSubstr;
using testing::BackendProcess;
using testing::ProgramSandbox;

// Browsers start slowly on a loaded machine: generous, ended early by the
// condition.
constexpr std::chrono::seconds kPatience{90};
constexpr const char* kSignInTitle = "Sign in · Sayloom local backend";
constexpr const char* kSignedInTitle = "Signed in · Sayloom local backend";

// Runs an xdotool command; false when it fails.
bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return run_command(args, 30s).status == std::optional<int>(0);
}

class BrowserSignIn : public ::testing::TestWithParam<WebView> {};

TEST_P(BrowserSignIn, TheFormSentFromTheBrowserSignsTheProgramIn) {
  ProgramSandbox box;
  // No speech model: nothing is transcribed here.
  BackendProcess backend(box.root(), {"--model-dir", "/nonexistent"});
  ASSERT_FALSE(backend.origin().empty()) << backend.log();
  box.use_backend(backend);
  box.page_script(::sayloom::testing::app::kAccountReportScript);
  const pid_t program = box.start();
  struct StopProgram {
    pid_t pid;
    ~StopProgram() { ::sayloom::testing::app::stop(pid); }
  } stop_program{program};
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: ready /onboarding.html"); }, kPatience))
      << box.log_text();
  // The program has made itself the handler of its links.
  ASSERT_TRUE(eventually([&] { return fs::exists(box.root() / "cfg" / "mimeapps.list"); }, kPatience));

  // The browser, in the user's folders.
  for (const char* folder : {"home", "cache"}) fs::create_directories(box.root() / folder);
  setenv("HOME", (box.root() / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (box.root() / "cfg").c_str(), 1);
  setenv("XDG_DATA_HOME", (box.root() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (box.root() / "cache").c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("GNOME_ACCESSIBILITY");
  ChildProcess browser = ::sayloom::testing::start_browser(GetParam(), box.root(), backend.origin() + "/connect-app");
  ASSERT_TRUE(eventually([] { return window_title_contains(kSignInTitle); }, kPatience))
      << "the sign-in page never showed\n" << backend.log();

  // The address field has the focus when the page loads; type as a person.
  ASSERT_TRUE(xdotool({"search", "--name", kSignInTitle, "windowactivate", "--sync"}));
  std::this_thread::sleep_for(500ms);  // the page's focus follows the window's
  ASSERT_TRUE(xdotool({"type", "--delay", "40", "dora@example.org"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));

  ASSERT_TRUE(eventually([&] { return backend.log().find("POST /connect-app ") != std::string::npos; }, kPatience))
      << "the form was never sent\n" << backend.log();
  EXPECT_THAT(backend.log(), HasSubstr("POST /connect-app 200"));
  ASSERT_TRUE(eventually([] { return window_title_contains(kSignedInTitle); }, kPatience)) << backend.log();

  // The browser asks before it opens the link with another program; the
  // user allows it. Firefox: Return on its first question leads to the
  // list of programs with Sayloom chosen, whose "Open Link" is Alt+O.
  // Chromium: its question's second button, "Open Sayloom".
  std::this_thread::sleep_for(2s);  // the question appears, and its buttons wake up
  if (GetParam() == WebView::Firefox) {
    ASSERT_TRUE(xdotool({"key", "Return"}));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(xdotool({"key", "alt+o"}));
  } else {
    ASSERT_TRUE(xdotool({"key", "Tab"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
  }

  // The page reads the account, then its usage from the backend.
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: usage "); }, kPatience)) << box.log_text();
  const std::string log = box.log_text();
  // Handed over by a second start with the link, as the desktop's handler.
  EXPECT_THAT(log, HasSubstr(R"(", "sayloom://auth?token=<redacted>"])"));
  EXPECT_THAT(log, HasSubstr(R"([INFO] signed in as Some("dora@example.org"))"));
  EXPECT_THAT(log, HasSubstr(R"(page-test onboarding: account {"signed_in":true,"email":"dora@example.org",)"));
  EXPECT_THAT(log, HasSubstr(R"(page-test onboarding: usage {"words_used":0,"words_limit":1000000,"tier":"local"})"));
  browser.stop();
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserSignIn, ::testing::Values(WebView::Firefox, WebView::Chromium),
                         [](const auto& param_info) {
                           return std::string(::sayloom::testing::web_view_name(param_info.param));
                         });

}  // namespace
}  // namespace sayloom::local_backend
