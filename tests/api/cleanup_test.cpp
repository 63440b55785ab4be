/*
 * Drives cleanup_text against a scripted local backend and checks both sides of the exchange: the
 * JSON record and headers that go out, the target built from the backend setting, the text read
 * from a reply, and the message and chain length of each kind of failure. Each test queues replies
 * by method and path on backend_, runs the call to its end on runtime_, then inspects
 * backend_.requests() in arrival order. A queued reply that is never used shows that a request was
 * not sent again.
 */
#include "api/cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/test_backend/test_backend.hpp"

namespace sayloom::api {
namespace {

using sayloom::testing::Reply;
using sayloom::testing::TestBackend;
using ::testing::StartsWith;

// Sets every value the request record draws on, so the expected body below is fixed: "de" and
// "balanced" appear in it verbatim.
config::Config config_for(std::string backend_url) {
  config::Config c;
  c.backend_url = std::move(backend_url);
  c.language = "de";
  c.preset = "balanced";
  c.auto_language = true;  // the clean-up request sends the language all the same
  return c;
}

class CleanupTest : public ::testing::Test {
 protected:
  // Runs one clean-up to completion with a fresh config built from backend_url. By default
  // translate_to is absent, which leaves the translate_to member out of the body, and count_words
  // is false.
  Result<std::string> cleanup(std::string backend_url, std::string token, std::string transcript,
                              std::optional<std::string> translate_to = std::nullopt,
                              bool count_words = false) {
    return runtime_.block_on(cleanup_text(client_, config_for(std::move(backend_url)),
                                          std::move(token), std::move(transcript),
                                          std::move(translate_to), count_words));
  }

  rt::Runtime runtime_{2};
  TestBackend backend_;
  std::shared_ptr<net::HttpClient> client_ =
      net::HttpClient::create({.user_agent = net::user_agent()}).value();
};

// Unknown reply members such as "extra" are ignored. The body must match byte for byte, with
// members in the order transcript, language, preset, translate_to, count_words.
TEST_F(CleanupTest, SendsTheRecordAndReturnsTheText) {
  backend_.script("POST", "/api/v1/cleanup",
                  Reply::json(200, R"({"text":"Hallo Welt.","extra":1})"));
  Result<std::string> text = cleanup(backend_.url(), "tok", "hallo welt", "en", true);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "Hallo Welt.");
  auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Sayloom/0.2.29 (Linux)");
  EXPECT_EQ(
      requests[0].body,
      R"({"transcript":"hallo welt","language":"de","preset":"balanced","translate_to":"en","count_words":true})");
}

// Trailing slashes of the backend setting are dropped before the endpoint path is appended, so
// "///" reaches the same target as no slash, while a path such as "/base/" stays as a prefix.
TEST_F(CleanupTest, UrlFormedFromTheBackendSetting) {
  backend_.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"a"})"));
  backend_.script("POST", "/base/api/v1/cleanup", Reply::json(200, R"({"text":"b"})"));
  EXPECT_EQ(cleanup(backend_.url(), "t", "x").value(), "a");
  EXPECT_EQ(cleanup(backend_.url() + "///", "t", "x").value(), "a");
  EXPECT_EQ(cleanup(backend_.url() + "/base/", "t", "x").value(), "b");
  auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/v1/cleanup");
  EXPECT_EQ(requests[1].target, "/api/v1/cleanup");
  EXPECT_EQ(requests[2].target, "/base/api/v1/cleanup");
}

TEST_F(CleanupTest, TranscriptArrivesIntact) {
  backend_.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":""})"));
  // Quotes, a backslash, a line break and non-ASCII text must survive JSON escaping and come back
  // equal once the backend decodes the body.
  const std::string transcript = "\"quoted\" back\\slash\nline two Grüße 日本語";
  Result<std::string> text = cleanup(backend_.url(), "t", transcript);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "");  // an empty text is a result, not an error
  auto requests = backend_.requests();
  ASSERT_TRUE(requests[0].json.has_value());
  EXPECT_EQ((*requests[0].json)["transcript"], transcript);
  // Four members (transcript, language, preset, count_words) because translate_to was not given.
  EXPECT_EQ(requests[0].json->size(), 4u);
  EXPECT_FALSE(requests[0].json->contains("translate_to"));
}

// Each case has its own path prefix, so one backend can give a different failure per request. A
// failed status gives one message: the status line, then the body read lossily as UTF-8, where
// \xff becomes U+FFFD. A cut body leaves the text after the colon empty. An undecodable reply or a
// failed send is wrapped, with an outer message naming the step and an inner one giving the cause,
// hence two entries.
TEST_F(CleanupTest, Failures) {
  backend_.script("POST", "/busy/api/v1/cleanup", Reply::text(503, "busy"));
  backend_.script("POST", "/cut/api/v1/cleanup", Reply::cut_body(502, "part"));
  backend_.script("POST", "/bad/api/v1/cleanup", Reply::text(400, "bad \xff input"));
  backend_.script("POST", "/unauth/api/v1/cleanup", Reply::json(401, ""));
  backend_.script("POST", "/notext/api/v1/cleanup", Reply::json(200, R"({"words":2})"));
  backend_.script("POST", "/notjson/api/v1/cleanup", Reply::json(200, "<html>"));
  backend_.script("POST", "/drop/api/v1/cleanup", Reply::close_connection());

  struct Case {
    std::string base;
    std::string message;
    std::size_t chain;  // messages in the error chain
  };
  const std::vector<Case> cases = {
      {"/busy", "cleanup HTTP 503 Service Unavailable: busy", 1},
      {"/cut", "cleanup HTTP 502 Bad Gateway: ", 1},
      {"/bad", "cleanup HTTP 400 Bad Request: bad \xEF\xBF\xBD input", 1},
      {"/unauth", "cleanup HTTP 401 Unauthorized: ", 1},
      {"/notext", "decode /cleanup", 2},
      {"/notjson", "decode /cleanup", 2},
      {"/drop", "POST /cleanup", 2},
  };
  for (const Case& c : cases) {
    Result<std::string> r = cleanup(backend_.url() + c.base, "t", "x");
    ASSERT_FALSE(r.ok()) << c.base;
    EXPECT_EQ(r.error().message(), c.message) << c.base;
    EXPECT_EQ(r.error().chain().size(), c.chain) << c.base;
  }
  // The inner message of a decoding failure is the record reader's own.
  Result<std::string> missing = cleanup(backend_.url() + "/notext", "t", "x");
  EXPECT_EQ(missing.error().chain()[1], "missing field `text`");
}

// The kept-alive connection of an earlier clean-up dies after the server has
// read the next request whole: that clean-up fails as not sent / no reply and
// is not sent a second time (the reply queued for a repeat stays unused).
TEST_F(CleanupTest, ADeadReusedConnectionFailsOnceWithoutARepeat) {
  backend_.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"first"})"));
  backend_.script("POST", "/api/v1/cleanup", Reply::close_connection());
  backend_.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"repeated"})"));
  ASSERT_EQ(cleanup(backend_.url(), "t", "one").value_or("failed"), "first");

  // This goes over the connection kept alive by the first call, which the server closes after
  // reading the request.
  Result<std::string> r = cleanup(backend_.url(), "t", "two");
  ASSERT_FALSE(r.ok()) << "answered: " << *r;
  EXPECT_EQ(r.error().message(), "POST /cleanup");
  ASSERT_EQ(r.error().chain().size(), 2u);
  EXPECT_THAT(r.error().chain()[1], StartsWith("error sending request: "));
  auto requests = backend_.requests();
  // Only two requests arrived: the third queued reply was never asked for, so no repeat was sent.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].client_port, requests[0].client_port);  // the reused connection
  EXPECT_EQ(requests[1].json->at("transcript"), "two");
}

// A backend setting that is empty, just a slash, relative, or the URL of a backend already
// destroyed fails with the same outer message. So does a token containing a line break. None of
// these calls reaches backend_.
TEST_F(CleanupTest, UnusableBackendSettingFailsBeforeSending) {
  std::string dead;
  {
    TestBackend gone;
    dead = gone.url();
  }
  for (const std::string& base :
       {std::string(""), std::string("/"), std::string("relative/path"), dead}) {
    Result<std::string> r = cleanup(base, "t", "x");
    ASSERT_FALSE(r.ok()) << base;
    EXPECT_EQ(r.error().message(), "POST /cleanup") << base;
    EXPECT_EQ(r.error().chain().size(), 2u);
  }
  Result<std::string> bad_token = cleanup(backend_.url(), "line\nbreak", "x");
  ASSERT_FALSE(bad_token.ok());
  EXPECT_EQ(bad_token.error().message(), "POST /cleanup");
  EXPECT_EQ(backend_.request_count(), 0u);
}

}  // namespace
}  // namespace sayloom::api
