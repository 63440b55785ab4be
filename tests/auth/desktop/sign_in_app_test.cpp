// Sign-in as the user meets it: the program runs; the browser opens a sign-in
// link, which starts the program a second time with the link as its only
// argument; the running instance stores the token in the desktop's keyring
// (here a private gnome-keyring, see with_display.sh --keyring) and the pages
// see the account. Each test starts its own processes with their own folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/secret/secret_credentials.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"
#include "support/test_backend/test_backend.hpp"

namespace {

namespace fs = std::filesystem;
using sayloom::testing::app::eventually;
using sayloom::testing::Reply;
using sayloom::testing::app::stop;
using sayloom::testing::TestBackend;
using sayloom::testing::app::wait_exit;
using ::testing::HasSubstr;

// A safety net against a hanging program (keyring and backend included), not
// a timing check.
constexpr std::chrono::seconds kPatience{90};

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

// The session bus, the display and XDG_RUNTIME_DIR stay: the keyring lives
// on that bus.
struct Sandbox : sayloom::testing::app::AppSandbox {
  Sandbox()
      : AppSandbox(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD),
                   {.name = "signin", .own_runtime_dir = false}) {
    fs::create_directories(root() / "cfg" / "Sayloom");
  }
};

// {"email":"a@b.c","sub":"42"} as the payload of a JSON Web Token.
constexpr const char* kToken =
    "eyJhbGciOiJIUzI1NiJ9.eyJlbWFpbCI6ImFAYi5jIiwic3ViIjoiNDIifQ.c2lnbmF0dXJl";

TEST(SignIn, SecondStartWithASignInLinkStoresTheTokenAndThePagesSeeTheAccount) {
  TestBackend backend;
  backend.script("GET", "/api/v1/me", Reply::json(200, R"({"words_used":120,"words_limit":2000})"));
  backend.script("POST", "/api/billing/portal",
                 Reply::json(200, R"({"url":"https://billing.invalid/p/1"})"));

  Sandbox box;
  std::ofstream(box.root() / "cfg" / "Sayloom" / "config.json")
      << R"({"backend_url":")" << backend.url()
      << R"(/","language":"en","hotkey":"Control+Space","preset":"fast","remove_fillers":true,)"
         R"("launch_at_login":false,"has_completed_onboarding":false})";
  // The onboarding page reads the account again when it changes, as the
  // settings page does, and tries the other account commands.
  box.page_script(sayloom::testing::app::kAccountReportScript);

  pid_t first = box.start();
  ASSERT_TRUE(eventually([&] {
    return box.log_has("page-test onboarding: ready /onboarding.html");
  }, kPatience)) << box.log_text();

  const std::string link = std::string("sayloom://auth?token=") + kToken + "&email=a%40b.c";
  pid_t second = box.start({link});
  EXPECT_EQ(wait_exit(second, kPatience), std::optional<int>(0));

  // Stored in the keyring, under the program's entry. The hand-over returns
  // (and the later start exits) before the running instance has stored it:
  // the store runs off its main thread, so the keyring itself is awaited.
  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  std::string read_error;
  EXPECT_TRUE(eventually([&] {
    auto stored = keyring.read("Sayloom", "app-jwt");
    read_error = stored.ok() ? std::string() : stored.error().message();
    return stored.ok() && *stored == std::optional<std::string>(kToken);
  }, kPatience)) << read_error;

  // The facility's step and the hand-over's step each sign in once, and the
  // pages have asked for the billing portal.
  ASSERT_TRUE(eventually([&] {
    return box.log_has("page-test onboarding: portal") &&
           count(box.log_text(), "[INFO] signed in as Some(\"a@b.c\")") >= 2;
  }, kPatience)) << box.log_text();
  const std::string log = box.log_text();
  EXPECT_THAT(log, HasSubstr(std::string("[INFO] second instance: argv=[\"") +
                             ::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD) +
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
