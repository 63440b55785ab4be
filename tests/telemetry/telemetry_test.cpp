/*
 * Tests track_event and event_context_json against a local TestBackend, fake credentials, a
 * virtual clock and a two-worker runtime. They cover the exact JSON bytes of an event, and the
 * request's target, headers and body. They also check that turning diagnostics off or having no
 * token sends nothing, and that a failing or never-answering backend is dropped without a log
 * record. Tests that spawn work wait for the backend to see a request and for the runtime's
 * pending task count to reach zero before they inspect anything.
 */
#include "telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "log/capture.hpp"
#include "platform/fake/credentials/fake_credentials.hpp"
#include "runtime/runtime.hpp"
#include "runtime/virtual_clock.hpp"
#include "support/test_backend/test_backend.hpp"

namespace sayloom::telemetry {
namespace {

using platform::fake::FakeCredentials;
using sayloom::testing::Reply;
using sayloom::testing::TestBackend;

// Safety net for work that ends on a runtime worker; not a timing check.
bool eventually(const std::function<bool()>& done) {
  // Real time, up to 60 s, only so that a stuck task fails the test instead of blocking it.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(EventContextJson, KeysInNameOrderExactBytes) {
  struct Case {
    EventContext event;
    const char* json;
  };
  const Case cases[] = {
      {make_event("code", "pasted", std::nullopt),
       "{\"app_version\":\"0.2.29\",\"arch\":\"x86_64\",\"ax_trusted\":true,\"frontmost_bundle\":"
       "\"code\","
       "\"macos_version\":\"Linux \xC2\xB7 linux\",\"outcome\":\"pasted\",\"reason\":null}"},
      {make_event(std::nullopt, "clipboardOnly", "not_editable"),
       "{\"app_version\":\"0.2.29\",\"arch\":\"x86_64\",\"ax_trusted\":true,\"frontmost_bundle\":"
       "null,"
       "\"macos_version\":\"Linux \xC2\xB7 "
       "linux\",\"outcome\":\"clipboardOnly\",\"reason\":\"not_editable\"}"},
  };
  for (const Case& c : cases) {
    Result<nlohmann::json> object = event_context_json(c.event);
    ASSERT_TRUE(object.ok());
    // Compact dump with no indentation and ensure_ascii off, so the middle dot stays as its raw
    // UTF-8 bytes, as the expected strings hold them.
    EXPECT_EQ(object->dump(-1, ' ', false), c.json);
  }
  // A bundle name that is not valid UTF-8 must give an error rather than a body.
  EXPECT_FALSE(event_context_json(make_event(std::string("bad\xff"), "pasted", std::nullopt)).ok());
}

class TelemetryTest : public ::testing::Test {
 protected:
  // `path` is appended to the backend URL, so a test can check how a base path is joined to the
  // API route.
  config::Config config(bool diagnostics = true, std::string path = "") {
    config::Config c;
    c.backend_url = backend_.url() + path;
    c.send_diagnostics = diagnostics;
    return c;
  }
  // A new TokenStore over the shared fake credentials on each call, so every token read shows up
  // in the fake's counters.
  TelemetryContext context() { return TelemetryContext{auth::TokenStore(credentials_), &clock_}; }
  void track(config::Config c, std::optional<std::string> exe, std::string outcome,
             std::optional<std::string> reason) {
    track_event(runtime_, context(), std::move(c), std::move(exe), std::move(outcome),
                std::move(reason));
  }
  bool all_done() {
    return eventually([this] { return runtime_.pending_tasks() == 0; });
  }

  TestBackend backend_;
  FakeCredentials credentials_;
  rt::VirtualClock clock_;
  // Declared after `clock_`, so the clock is built before the runtime that uses it and destroyed
  // after it.
  rt::Runtime runtime_{2, clock_};
  log::CaptureForTest capture_;
};

TEST_F(TelemetryTest, PostsTheEventWithTheBearerAndNoUserAgent) {
  credentials_.set_secret("Sayloom", "app-jwt", "tok");
  backend_.script("POST", "/base/api/v1/telemetry", Reply::json(200, "{}"));
  // With the base "/base//", the trailing slashes collapse and the target becomes
  // "/base/api/v1/telemetry".
  track(config(true, "/base//"), "firefox", "clipboardOnly", "not_editable");
  ASSERT_TRUE(backend_.wait_for_requests(1));
  ASSERT_TRUE(all_done());
  auto r = backend_.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/base/api/v1/telemetry");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header_count("User-Agent"), 0u);
  EXPECT_EQ(r.body,
            "{\"app_version\":\"0.2.29\",\"arch\":\"x86_64\",\"ax_trusted\":true,\"frontmost_"
            "bundle\":\"firefox\","
            "\"macos_version\":\"Linux \xC2\xB7 "
            "linux\",\"outcome\":\"clipboardOnly\",\"reason\":\"not_editable\"}");
}

TEST_F(TelemetryTest, DiagnosticsOffSpawnsNothingAndReadsNoToken) {
  credentials_.set_secret("Sayloom", "app-jwt", "tok");
  track(config(false), "x", "pasted", std::nullopt);
  // Checked at once, with no wait: with diagnostics off, no task may have been queued at all.
  EXPECT_EQ(runtime_.pending_tasks(), 0u);
  EXPECT_EQ(credentials_.count(FakeCredentials::Op::Read), 0u);
  EXPECT_EQ(backend_.request_count(), 0u);
}

TEST_F(TelemetryTest, SignedOutOrUnreadableTokenSendsNothing) {
  // No secret is set yet, so this is the signed-out case; the second call's read fails instead,
  // and both reads are counted.
  track(config(), "x", "pasted", std::nullopt);
  ASSERT_TRUE(all_done());
  credentials_.set_failure(FakeCredentials::Op::Read, "locked");
  track(config(), "x", "pasted", std::nullopt);
  ASSERT_TRUE(all_done());
  EXPECT_EQ(credentials_.count(FakeCredentials::Op::Read), 2u);
  EXPECT_EQ(backend_.request_count(), 0u);
  EXPECT_TRUE(capture_.records().empty());
}

TEST_F(TelemetryTest, ReplyIsIgnoredSilently) {
  credentials_.set_secret("Sayloom", "app-jwt", "tok");
  backend_.script("POST", "/api/v1/telemetry", Reply::text(500, "boom"));
  track(config(), std::nullopt, "pasted", std::nullopt);
  ASSERT_TRUE(backend_.wait_for_requests(1));
  ASSERT_TRUE(all_done());
  EXPECT_TRUE(capture_.records().empty());
  // A missing executable is sent as JSON null, not as an empty string.
  EXPECT_EQ(nlohmann::json::parse(backend_.requests()[0].body)["frontmost_bundle"], nullptr);
}

// A backend that takes the request and never answers: the task gives up
// after 8 s (virtual time), silently, and nothing else waits for it.
TEST_F(TelemetryTest, NeverAnsweringBackendIsAbandonedAfterEightSeconds) {
  credentials_.set_secret("Sayloom", "app-jwt", "tok");
  backend_.script("POST", "/api/v1/telemetry", Reply::never_answer());
  track(config(), "x", "pasted", std::nullopt);
  ASSERT_TRUE(backend_.wait_for_requests(1));
  // Waits until the task sleeps on the virtual clock; an advance made before that could come ahead
  // of the timeout being set.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // 7999 ms is one short of the 8000 ms limit, so the task must still be pending; the next 1 ms
  // reaches it.
  clock_.advance(std::chrono::milliseconds(7999));
  EXPECT_EQ(runtime_.pending_tasks(), 1u);
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(all_done());
  EXPECT_TRUE(capture_.records().empty());
}

TEST_F(TelemetryTest, EachEventHasItsOwnConnection) {
  credentials_.set_secret("Sayloom", "app-jwt", "tok");
  backend_.script("POST", "/api/v1/telemetry", Reply::json(200, "{}"));
  track(config(), "a", "pasted", std::nullopt);
  ASSERT_TRUE(backend_.wait_for_requests(1));
  ASSERT_TRUE(all_done());
  track(config(), "b", "pasted", std::nullopt);
  ASSERT_TRUE(backend_.wait_for_requests(2));
  ASSERT_TRUE(all_done());
  auto r = backend_.requests();
  // Different client ports show that a new TCP connection was opened for the second event.
  EXPECT_NE(r[0].client_port, r[1].client_port);
}

}  // namespace
}  // namespace sayloom::telemetry
