/*
 * Checks the helpers behind the API calls without a network: how the backend setting is trimmed
 * and joined to endpoint paths, how each reply record is read from JSON text, how records are
 * written as JSON, and how a failed status becomes an error. Reading is table driven: each
 * ReadCase holds a body and either the expected record or part of the expected error, and
 * check_cases runs every row through one parse function. The rows show that a record may come as
 * an object or as an array in member order, that unknown object members are ignored and duplicates
 * refused, and that counts must be non-negative integers.
 */
#include "api/records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace sayloom::api {
namespace {

// Only slashes at the very end go. Blanks are not trimmed, and a slash ending a query goes too:
// "?q=/" becomes "?q=".
TEST(ApiBase, RemovesOnlyTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://api.example.com/", "https://api.example.com"},
      {"https://api.example.com///", "https://api.example.com"},
      {"https://h/base/", "https://h/base"},
      {"https://h/base//?q=/", "https://h/base//?q="},
      {" https://h/ ", " https://h/ "},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(api_base(in), out) << in;
  // endpoint_url appends the path to the trimmed base, so surplus slashes before it collapse.
  EXPECT_EQ(endpoint_url("https://h/base/", kMePath), "https://h/base/api/v1/me");
  EXPECT_EQ(endpoint_url("https://h///", kCleanupPath), endpoint_url("https://h", kCleanupPath));
}

// The reading rules, one table per record. `error` is a part of the expected
// decoding message (nullopt: the body reads).
template <class T>
struct ReadCase {
  const char* body;
  std::optional<T> value;
  // An empty error matches any failure message, because finding the empty text always succeeds at
  // position 0.
  const char* error = "";
};

template <class T>
void check_cases(const std::vector<ReadCase<T>>& cases, Result<T> (*parse)(std::string_view)) {
  for (const ReadCase<T>& c : cases) {
    Result<T> r = parse(c.body);
    // An engaged value means the body must read and equal it. Otherwise the read must fail with
    // error as a substring of its message.
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().message();
      EXPECT_EQ(*r, *c.value) << c.body;
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos)
          << c.body << " gave " << r.error().message();
    }
  }
}

// text is required and must be a string. Both counts are optional, and null counts as absent.
// Counts take the full unsigned 64-bit range: 18446744073709551615 reads and one more fails.
// Negative, fractional or exponent-written numbers are refused. Whitespace around the value is
// allowed, trailing text is not, and the array form takes one to three elements by position.
TEST(ReadTranscribeResponse, Rules) {
  using T = TranscribeResponse;
  check_cases<T>(
      {
          {R"({"text":"hi","words_used":3,"words_limit":100})", T{"hi", 3, 100}},
          {R"({"words_limit":100,"text":"hi"})", T{"hi", std::nullopt, 100}},
          {R"({"text":"hi","words_limit":null,"extra":[1,{"a":2}]})",
           T{"hi", std::nullopt, std::nullopt}},
          {" \n\t{\"text\":\"a\\u00e9\\n\"}\r\n", T{"a\xC3\xA9\n", std::nullopt, std::nullopt}},
          {R"(["hi",1,2])", T{"hi", 1, 2}},
          {R"(["hi"])", T{"hi", std::nullopt, std::nullopt}},
          {R"(["hi",null])", T{"hi", std::nullopt, std::nullopt}},
          {R"({"text":"x","words_used":18446744073709551615})",
           T{"x", 18446744073709551615u, std::nullopt}},
          {R"({"words_used":1,"words_limit":2})", std::nullopt, "missing field `text`"},
          {R"({"text":null})", std::nullopt, "invalid type: null"},
          {R"({"text":"a","text":"b"})", std::nullopt, "duplicate field `text`"},
          {R"({"text":"a","words_used":-1})", std::nullopt, "-1"},
          {R"({"text":"a","words_used":1.5})", std::nullopt, "floating point"},
          {R"({"text":"a","words_used":1e2})", std::nullopt, "floating point"},
          {R"({"text":"a","words_used":"3"})", std::nullopt, "invalid type: string"},
          {R"({"text":"a","words_used":true})", std::nullopt, "invalid type: boolean"},
          {R"({"text":"a","words_used":18446744073709551616})", std::nullopt, ""},
          {R"({"text":"a"} x)", std::nullopt, ""},
          {R"({"text":"a"}{})", std::nullopt, ""},
          {R"({"text":"a","x":[1,})", std::nullopt, ""},
          {R"(["hi",1,2,3])", std::nullopt, "invalid length 4"},
          {R"([])", std::nullopt, "invalid length 0"},
          {R"("text")", std::nullopt, "invalid type: string"},
          {"", std::nullopt, ""},
          {"not json", std::nullopt, ""},
          {R"({"text":5})", std::nullopt, "invalid type: integer"},
      },
      &parse_transcribe_response);
}

// Every MeResp member may be missing, words_used then reading as 0 and the others as nullopt, even
// from an empty array. A present words_used may not be null, and 1.0 counts as floating point
// although its value is whole.
TEST(ReadMeResp, Rules) {
  using T = MeResp;
  check_cases<T>(
      {
          {"{}", T{0, std::nullopt, std::nullopt}},
          {R"({"words_used":10})", T{10, std::nullopt, std::nullopt}},
          {R"({"words_used":10,"words_limit":2000,"tier":"pro"})", T{10, 2000, "pro"}},
          {R"({"tier":null,"words_limit":null})", T{0, std::nullopt, std::nullopt}},
          {R"([])", T{0, std::nullopt, std::nullopt}},
          {R"([7,null,"free"])", T{7, std::nullopt, "free"}},
          {R"({"words_used":null})", std::nullopt, "invalid type: null"},
          {R"({"words_used":1.0})", std::nullopt, "floating point"},
          {R"({"words_used":0.5})", std::nullopt, "floating point"},
          {R"({"tier":3})", std::nullopt, "invalid type: integer"},
          {R"({"tier":"a","tier":"b"})", std::nullopt, "duplicate field `tier`"},
          {"<html>", std::nullopt, ""},
      },
      &parse_me_resp);
}

TEST(ReadPortalReply, Rules) {
  using T = R;
  // The portal reply needs url, which may not be null. The array form takes exactly one element,
  // and extra nested members are skipped.
  check_cases<T>(
      {
          {R"({"url":"https://billing.example/s/1"})", T{"https://billing.example/s/1"}},
          {R"({"url":"u","other":{"nested":[null]}})", T{"u"}},
          {R"(["u"])", T{"u"}},
          {R"({})", std::nullopt, "missing field `url`"},
          {R"({"url":null})", std::nullopt, "invalid type: null"},
          {R"({"url":"a","url":"b"})", std::nullopt, "duplicate field `url`"},
          {R"(["u","v"])", std::nullopt, "invalid length 2"},
      },
      &parse_portal_reply);
}

// An empty text is a result. A duplicate text is refused even when both values are equal.
TEST(ReadCleanupResponse, Rules) {
  using T = CleanupResponse;
  check_cases<T>(
      {
          {R"({"text":""})", T{""}},
          {R"({"text":"Hello, world."})", T{"Hello, world."}},
          {R"(["x"])", T{"x"}},
          {R"({"words":3})", std::nullopt, "missing field `text`"},
          {R"({"text":"a","text":"a"})", std::nullopt, "duplicate field `text`"},
      },
      &parse_cleanup_response);
}

// Members come in a fixed order, and an absent words_limit is written as null rather than left
// out.
TEST(MeRespJson, MembersInOrderLimitNullWhenAbsent) {
  EXPECT_EQ(me_resp_json(MeResp{10, std::nullopt, "free"}).value(),
            R"({"words_used":10,"words_limit":null,"tier":"free"})");
  EXPECT_EQ(me_resp_json(MeResp{0, 2000, "pro"}).value(),
            R"({"words_used":0,"words_limit":2000,"tier":"pro"})");
}

TEST(CleanupRequestJson, ExactBytes) {
  struct Case {
    CleanupRequest request;
    const char* json;
  };
  const Case cases[] = {
      {{"hello", "de", "balanced", std::nullopt, false},
       R"({"transcript":"hello","language":"de","preset":"balanced","count_words":false})"},
      {{"hello", "en", "fast", "fr", true},
       R"({"transcript":"hello","language":"en","preset":"fast","translate_to":"fr","count_words":true})"},
      {{"x", "en", "fast", "", false},
       R"({"transcript":"x","language":"en","preset":"fast","translate_to":"","count_words":false})"},
      {{"say \"hi\"\\ \n\t\x01 Grüße / ✓", "auto", "quality", std::nullopt, false},
       "{\"transcript\":\"say \\\"hi\\\"\\\\ \\n\\t\\u0001 Grüße / ✓\",\"language\":\"auto\","
       "\"preset\":\"quality\",\"count_words\":false}"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanup_request_json(c.request).value(), c.json);
}

// A body that was read is appended whole after the status line, with invalid UTF-8 replaced by
// U+FFFD. When an Error stands for an unread body, the text after the colon is empty. A status
// with no known reason phrase, such as 599, shows "<unknown status code>".
TEST(StatusError, WholeBodyLossyAndEmptyWhenUnread) {
  EXPECT_EQ(status_error("cleanup", 503, std::string("busy")), Error("cleanup HTTP 503 Service Unavailable: busy"));
  EXPECT_EQ(status_error("transcribe", 401, std::string("a\xff"
                                                        "b")),
            Error("transcribe HTTP 401 Unauthorized: a\xEF\xBF\xBD"
                  "b"));
  EXPECT_EQ(status_error("cleanup", 502, Error("connection reset")), Error("cleanup HTTP 502 Bad Gateway: "));
  // A body of any size arrives whole, unshortened.
  const std::string big(3'000'000, 'x');
  EXPECT_EQ(status_error("transcribe", 599, std::string(big)).message(),
            "transcribe HTTP 599 <unknown status code>: " + big);
}

}  // namespace
}  // namespace sayloom::api
