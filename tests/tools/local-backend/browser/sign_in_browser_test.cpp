// A new user signs in on the local backend's page as they would: the page
// opened in firefox-esr or chromium, the e-mail address typed into its form
// with real key presses, the form sent with Return. The backend must take
// the browser's own post (its page's referrer policy decides what Origin the
// browser sends) and answer with the page that hands the sign-in link over,
// and the account is known from then on.
//
// Each case runs on a private Xvfb with openbox, a private session bus and a
// private HOME, so the browsers' profiles, caches and downloads stay in the
// test's folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "tools/local-backend/local_backend_fixture.hpp"
#include "platform/linux/atspi/web_views.hpp"
#include "platform/x11/desktop_session.hpp"
#include "tools/local-backend/backend_process.hpp"

namespace sayloom::local_backend {
namespace {

using namespace std::chrono_literals;
using ::sayloom::testing::ChildProcess;
using ::sayloom::testing::DesktopSession;
using ::sayloom::testing::run_command;
using ::sayloom::testing::WebView;
using ::sayloom::testing::window_title_contains;
using ::testing::HasSubstr;

// Browsers start slowly on a loaded machine: generous bounds, ended early by
// the condition.
constexpr auto kPatience = 90s;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class BrowserSignIn : public ::testing::TestWithParam<WebView> {
 protected:
  void SetUp() override {
    // Before the session bus starts: services it activates take its
    // environment.
    for (const char* folder : {"home", "config", "cache", "data"})
      std::filesystem::create_directories(dir_.path() / folder);
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    // No accessibility bus: nothing here reads the pages' trees.
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("GNOME_ACCESSIBILITY");
    session_ = std::make_unique<DesktopSession>(/*with_session_bus=*/true);
    manager_ = ChildProcess::start({"openbox", "--sm-disable"});
    ASSERT_TRUE(eventually([] {
      auto r = run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 10s);
      return r.status == 0 && r.output.find("window id") != std::string::npos;
    })) << "openbox did not start";
    // No speech model: only the pages are used here.
    backend_ = std::make_unique<testing::BackendProcess>(dir_.path(),
                                                         std::vector<std::string>{"--model-dir", "/nonexistent"});
    ASSERT_FALSE(backend_->origin().empty()) << backend_->log();
  }
  void TearDown() override {
    browser_.stop();
    manager_.stop();
    session_.reset();
    backend_.reset();
  }

  testing::TempDir dir_;
  std::unique_ptr<DesktopSession> session_;
  ChildProcess manager_;
  ChildProcess browser_;
  std::unique_ptr<testing::BackendProcess> backend_;
};

TEST_P(BrowserSignIn, TheFormTypedAndSentInTheBrowserSignsIn) {
  const std::string origin = backend_->origin();
  browser_ = ::sayloom::testing::start_browser(GetParam(), dir_.path(), origin + "/connect-app");
  ASSERT_TRUE(eventually([] { return window_title_contains("Sign in"); }))
      << "the sign-in page never showed\n" << backend_->log();

  // The address field has the focus when the page loads; type as a person.
  auto activated = run_command({"xdotool", "search", "--name", "Sign in", "windowactivate", "--sync"}, 30s);
  ASSERT_EQ(activated.status, std::optional<int>(0)) << activated.output;
  std::this_thread::sleep_for(500ms);  // the page's focus settles after the window's
  auto typed = run_command({"xdotool", "type", "--delay", "40", "dora@example.org"}, 30s);
  ASSERT_EQ(typed.status, std::optional<int>(0)) << typed.output;
  auto sent = run_command({"xdotool", "key", "Return"}, 30s);
  ASSERT_EQ(sent.status, std::optional<int>(0)) << sent.output;

  ASSERT_TRUE(eventually([&] { return backend_->log().find("POST /connect-app ") != std::string::npos; }))
      << "the form was never sent\n" << backend_->log();
  EXPECT_THAT(backend_->log(), HasSubstr("POST /connect-app 200"));
  EXPECT_THAT(backend_->log(), ::testing::Not(HasSubstr("POST /connect-app 403")));
  // The page that hands the link over.
  EXPECT_TRUE(eventually([] { return window_title_contains("Signed in"); })) << backend_->log();

  // The account is known to the backend from then on.
  httplib::Client client("127.0.0.1", backend_->port());
  auto dashboard = client.Get("/dashboard");
  ASSERT_TRUE(dashboard);
  EXPECT_THAT(dashboard->body, HasSubstr("dora@example.org"));
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserSignIn, ::testing::Values(WebView::Firefox, WebView::Chromium),
                         [](const auto& param_info) {
                           return std::string(::sayloom::testing::web_view_name(param_info.param));
                         });

}  // namespace
}  // namespace sayloom::local_backend
