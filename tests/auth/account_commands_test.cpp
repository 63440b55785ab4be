// The four account commands, called as a page calls them (through the
// program's dispatcher), against fake credentials and a test backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/app_fixture.hpp"
#include "state/app_state.hpp"

namespace sayloom::auth {
namespace {

using platform::fake::FakeCredentials;
using sayloom::test_support::AccountAppFixture;
using sayloom::testing::Reply;
using ::testing::StartsWith;

using Answer = std::pair<bool, nlohmann::ordered_json>;

// ok and failed build the (success, value) pair that a page call returns; failed wraps the message
// as a JSON string, so each comparison checks the flag and the exact text together.
Answer ok(nlohmann::ordered_json v) { return {true, std::move(v)}; }
Answer failed(std::string text) { return {false, nlohmann::ordered_json(std::move(text))}; }

// The status reads only the credential store. Signed out gives all-null fields. A stored token
// gives signed_in true, the email read from the token, and a preview of the first eight bytes
// followed by a UTF-8 ellipsis.
TEST(CmdGetAccount, SignedOutSignedInAndStoreFailure) {
  AccountAppFixture f;
  EXPECT_EQ(f.call("cmd_get_account").second.dump(),
            R"({"signed_in":false,"email":null,"token_preview":null})");
  // Being signed out is a successful call, not an error.
  EXPECT_TRUE(f.call("cmd_get_account").first);

  f.sign_in("h.eyJlbWFpbCI6ImFAYi5jIn0.s");
  EXPECT_EQ(
      f.call("cmd_get_account"),
      ok(nlohmann::ordered_json::parse(
          "{\"signed_in\":true,\"email\":\"a@b.c\",\"token_preview\":\"h.eyJlbW\xE2\x80\xA6\"}")));

  // A read failure keeps the store's text after "read token: ". An open failure replaces the
  // store's text with a fixed message. Open is set to fail while Read still fails, and the reply
  // is the open message, so the store is opened before the token is read.
  f.credentials.set_failure(FakeCredentials::Op::Read, "keyring locked");
  EXPECT_EQ(f.call("cmd_get_account"), failed("read token: keyring locked"));
  f.credentials.set_failure(FakeCredentials::Op::Open, "bad entry");
  EXPECT_EQ(f.call("cmd_get_account"), failed("open credential store"));
  EXPECT_EQ(f.backend.request_count(), 0u);  // the status never asks the backend
}

// Sign-out succeeds and emits "account-changed" whether or not a token was stored. If the removal
// fails, the token stays and no event is counted, so the count remains at 2.
TEST(CmdSignOut, RemovesAnnouncesAndKeepsTheTokenOnFailure) {
  AccountAppFixture f;
  // Nothing stored: still a success with the event.
  EXPECT_EQ(f.call("cmd_sign_out"), ok(nullptr));
  EXPECT_EQ(f.account_changed_count(), 1u);

  f.sign_in("tok");
  EXPECT_EQ(f.call("cmd_sign_out"), ok(nullptr));
  EXPECT_EQ(f.stored(), std::nullopt);
  EXPECT_EQ(f.account_changed_count(), 2u);

  f.sign_in("tok");
  f.credentials.set_failure(FakeCredentials::Op::Remove, "access denied");
  // The removal error reaches the page behind "delete token: ".
  EXPECT_EQ(f.call("cmd_sign_out"), failed("delete token: access denied"));
  EXPECT_EQ(f.stored(), "tok");
  EXPECT_EQ(f.account_changed_count(), 2u);
  EXPECT_EQ(f.backend.request_count(), 0u);
}

// Each case gets its own signed-in fixture and one scripted reply. A missing words_limit becomes
// null, a missing or null tier becomes "free", a missing words_used becomes 0, and unknown members
// such as "x" are dropped. Status 299 still counts as success, while 401 and 500 both give a
// successful null rather than an error.
TEST(CmdGetUsage, Replies) {
  struct Case {
    const char* name;
    Reply reply;
    Answer answer;
  };
  const std::vector<Case> cases = {
      {"only_words_used", Reply::json(200, R"({"words_used":10})"),
       ok(nlohmann::ordered_json::parse(R"({"words_used":10,"words_limit":null,"tier":"free"})"))},
      {"null_tier", Reply::json(200, R"({"words_used":1,"words_limit":2000,"tier":null})"),
       ok(nlohmann::ordered_json::parse(R"({"words_used":1,"words_limit":2000,"tier":"free"})"))},
      {"pro_tier", Reply::json(299, R"({"tier":"pro","words_limit":5,"x":[1]})"),
       ok(nlohmann::ordered_json::parse(R"({"words_used":0,"words_limit":5,"tier":"pro"})"))},
      {"unauthorized", Reply::json(401, R"({"error":"expired"})"), ok(nullptr)},
      {"server_error", Reply::text(500, "oops"), ok(nullptr)},
  };
  // A fresh fixture per case keeps each script and request count separate.
  for (const Case& c : cases) {
    AccountAppFixture f;
    f.sign_in("tok");
    f.backend.script("GET", "/api/v1/me", c.reply);
    EXPECT_EQ(f.call("cmd_get_usage"), c.answer) << c.name;
    auto requests = f.backend.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    // The GET carries the bearer token and a fixed User-Agent, with no Content-Type because there
    // is no body.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].header_count("Content-Type"), 0u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Sayloom/0.2.29 (Linux)");
  }
}

TEST(CmdGetUsage, FailuresAndSignedOut) {
  {
    AccountAppFixture f;
    // Signed out, the usage command returns a successful null, unlike the billing portal, which
    // fails in that case.
    EXPECT_EQ(f.call("cmd_get_usage"), ok(nullptr));  // signed out: no request
    EXPECT_EQ(f.backend.request_count(), 0u);
    f.credentials.set_failure(FakeCredentials::Op::Read, "locked");
    EXPECT_EQ(f.call("cmd_get_usage"), failed("read token: locked"));
  }
  {
    AccountAppFixture f;
    f.sign_in("tok");
    // A 200 whose body is not JSON is a decode failure, not a null.
    f.backend.script("GET", "/api/v1/me", Reply::json(200, "<html>not json</html>"));
    Answer a = f.call("cmd_get_usage");
    EXPECT_FALSE(a.first);
    EXPECT_THAT(a.second.get<std::string>(), StartsWith("error decoding response body: "));
  }
  {
    AccountAppFixture f;
    f.sign_in("tok");
    // A null words_used fails to decode, while a missing one defaults to 0.
    f.backend.script("GET", "/api/v1/me", Reply::json(200, R"({"words_used":null})"));
    EXPECT_THAT(f.call("cmd_get_usage").second.get<std::string>(),
                StartsWith("error decoding response body: "));
  }
  {
    AccountAppFixture f;
    f.sign_in("tok");
    // A dropped connection is reported as a send error, not a decode error.
    f.backend.script("GET", "/api/v1/me", Reply::close_connection());
    Answer a = f.call("cmd_get_usage");
    EXPECT_FALSE(a.first);
    EXPECT_THAT(a.second.get<std::string>(), StartsWith("error sending request: "));
  }
}

TEST(CmdGetUsage, EndpointUnderABasePathAndExtraArgumentsIgnored) {
  // The configured base path "/base///" ends in several slashes, and the request still goes to
  // "/base/api/v1/me", so the extra slashes are collapsed before the endpoint is appended.
  AccountAppFixture f("/base///");
  f.sign_in("tok");
  f.backend.script("GET", "/base/api/v1/me", Reply::json(200, R"({"words_used":3})"));
  // Calling invoke directly with an argument object shows that unknown arguments are ignored.
  auto reply = f.app().invoke("cmd_get_usage", {{"unexpected", 1}})->wait();
  EXPECT_EQ(
      reply,
      ok(nlohmann::ordered_json::parse(R"({"words_used":3,"words_limit":null,"tier":"free"})")));
  ASSERT_EQ(f.backend.request_count(), 1u);
  EXPECT_EQ(f.backend.requests()[0].target, "/base/api/v1/me");
}

// A 2xx reply gives the URL string. Any other status fails with "portal HTTP", the code and its
// reason phrase, and the body is ignored even when it holds a url. A code with no known phrase,
// such as 599, shows "<unknown status code>".
TEST(CmdOpenBillingPortal, Replies) {
  struct Case {
    const char* name;
    Reply reply;
    Answer answer;
  };
  const std::vector<Case> cases = {
      {"url", Reply::json(200, R"({"url":"https://billing.example/session/1"})"),
       ok("https://billing.example/session/1")},
      {"not_found", Reply::json(404, R"({"url":"ignored"})"), failed("portal HTTP 404 Not Found")},
      {"unknown_status", Reply::json(599, ""), failed("portal HTTP 599 <unknown status code>")},
      {"unauthorized", Reply::json(401, ""), failed("portal HTTP 401 Unauthorized")},
  };
  for (const Case& c : cases) {
    AccountAppFixture f;
    f.sign_in("");  // an empty token is still a token
    f.backend.script("POST", "/api/billing/portal", c.reply);
    EXPECT_EQ(f.call("cmd_open_billing_portal"), c.answer) << c.name;
    auto requests = f.backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // rfind with position 0 checks for a prefix: the header starts with "Bearer" even for the
    // empty token, and "?" stands in when the header is absent.
    EXPECT_EQ(requests[0].header("Authorization").value_or("?").rfind("Bearer", 0), 0u);
    EXPECT_EQ(requests[0].header_count("Content-Type"), 0u);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_TRUE(f.app().fake_opener().opened_urls().empty());  // the page opens it, not the command
  }
}

TEST(CmdOpenBillingPortal, Failures) {
  {
    AccountAppFixture f;
    // Signed out, the portal command fails with "not_signed_in" and sends nothing.
    EXPECT_EQ(f.call("cmd_open_billing_portal"), failed("not_signed_in"));
    EXPECT_EQ(f.backend.request_count(), 0u);
    f.credentials.set_failure(FakeCredentials::Op::Open, "bad entry");
    EXPECT_EQ(f.call("cmd_open_billing_portal"), failed("open credential store"));
  }
  {
    AccountAppFixture f;
    f.sign_in("tok");
    // A 200 without a url member is a decode error.
    f.backend.script("POST", "/api/billing/portal", Reply::json(200, R"({"link":"x"})"));
    Answer a = f.call("cmd_open_billing_portal");
    EXPECT_FALSE(a.first);
    EXPECT_THAT(a.second.get<std::string>(), StartsWith("error decoding response body: "));
  }
}

// The backend URL is changed in the live settings after setup, and both network commands then
// fail, so each call reads the URL at call time.
TEST(AccountCommands, EmptyBackendSettingFailsWithTheClientMessage) {
  AccountAppFixture f;
  // Replace the live settings' backend with the empty text.
  {
    // The braces release the settings lock before the commands are called.
    auto& app_state = f.app().state<sayloom::state::AppState>();
    auto guard = app_state.config->lock_blocking();
    guard->backend_url = "";
  }
  f.sign_in("tok");
  Answer usage = f.call("cmd_get_usage");
  EXPECT_FALSE(usage.first);
  EXPECT_THAT(usage.second.get<std::string>(), StartsWith("builder error: "));
  Answer portal = f.call("cmd_open_billing_portal");
  EXPECT_FALSE(portal.first);
  EXPECT_THAT(portal.second.get<std::string>(), StartsWith("builder error: "));
}

}  // namespace
}  // namespace sayloom::auth
