#include "auth/auth_status.hpp"

#include <gtest/gtest.h>

#include "platform/fake/credentials/fake_credentials.hpp"

namespace sayloom::auth {
namespace {

// base64url without padding of a JSON payload, between two other pieces.
std::string jwt_with_payload(std::string_view payload_b64) {
  return "eyJhbGciOiJIUzI1NiJ9." + std::string(payload_b64) + ".c2ln";
}

TEST(EmailFromToken, Cases) {
  struct Case {
    std::string token;
    std::optional<std::string> email;
  };
  const Case cases[] = {
      // {"email":"a@b.c","sub":"1"}
      {jwt_with_payload("eyJlbWFpbCI6ImFAYi5jIiwic3ViIjoiMSJ9"), "a@b.c"},
      // Only the second piece counts; with one dot it is everything after it.
      {"x.eyJlbWFpbCI6ImFAYi5jIn0", "a@b.c"},
      {"garbage!.eyJlbWFpbCI6ImFAYi5jIn0.more.pieces", "a@b.c"},
      // {"email":"ü@b.c"} (UTF-8)
      {"h.eyJlbWFpbCI6IsO8QGIuYyJ9.s", "\xC3\xBC@b.c"},
      // JSON white space around the object: " {\"email\":\"a@b.c\"} \n"
      {"h.IHsiZW1haWwiOiJhQGIuYyJ9IAo.s", "a@b.c"},
      // No dot at all.
      {"eyJlbWFpbCI6ImFAYi5jIn0", std::nullopt},
      // Padding is refused: {"email":"a@b.c"} padded.
      {"h.eyJlbWFpbCI6ImFAYi5jIn0=.s", std::nullopt},
      // The standard alphabet's "+" and "/" are not base64url.
      {"h.eyJl+WFpbCI6ImFAYi5jIn0.s", std::nullopt},
      {"h.e30.s", std::nullopt},  // "{}": no email member
      {"h.e31.s", std::nullopt},  // not canonical
      {"h.e.s", std::nullopt},    // impossible length
      // [1,2] - an array.
      {"h.WzEsMl0.s", std::nullopt},
      // {"email":5}
      {"h.eyJlbWFpbCI6NX0.s", std::nullopt},
      // {"email":null}
      {"h.eyJlbWFpbCI6bnVsbH0.s", std::nullopt},
      // {"mail":"a@b.c"}
      {"h.eyJtYWlsIjoiYUBiLmMifQ.s", std::nullopt},
      // Not JSON: "hello"
      {"h.aGVsbG8.s", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(email_from_token(c.token), c.email) << c.token;
}

TEST(TokenPreview, EightBytesThenEllipsis) {
  EXPECT_EQ(token_preview(""), "");
  EXPECT_EQ(token_preview("12345678"), "12345678");
  EXPECT_EQ(token_preview("123456789"), "12345678\xE2\x80\xA6");
  EXPECT_EQ(token_preview("eyJhbGciOiJIUzI1NiJ9.x.y"), "eyJhbGci\xE2\x80\xA6");
  // The eighth byte inside a two-byte letter: the preview ends before that letter.
  EXPECT_EQ(token_preview("1234567\xC3\xA9"
                          "9"),
            "1234567\xE2\x80\xA6");
  EXPECT_EQ(token_preview("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST(AuthStatus, FromTheStore) {
  platform::fake::FakeCredentials credentials;
  TokenStore tokens(credentials);

  AuthStatus out = auth_status(tokens).value();
  EXPECT_EQ(out, (AuthStatus{false, std::nullopt, std::nullopt}));
  EXPECT_EQ(auth_status_json(out).value(),
            R"({"signed_in":false,"email":null,"token_preview":null})");

  credentials.set_secret("Sayloom", "app-jwt", "");
  EXPECT_EQ(auth_status(tokens).value(), (AuthStatus{true, std::nullopt, ""}));

  credentials.set_secret("Sayloom", "app-jwt", "h.eyJlbWFpbCI6ImFAYi5jIiwic3ViIjoiMSJ9.s");
  AuthStatus in = auth_status(tokens).value();
  EXPECT_EQ(in, (AuthStatus{true, "a@b.c", "h.eyJlbW\xE2\x80\xA6"}));
  EXPECT_EQ(auth_status_json(in).value(),
            "{\"signed_in\":true,\"email\":\"a@b.c\",\"token_preview\":\"h.eyJlbW\xE2\x80\xA6\"}");

  credentials.set_failure(platform::fake::FakeCredentials::Op::Read, "no Secret Service");
  EXPECT_EQ(auth_status(tokens).error().message(), "read token: no Secret Service");
}

TEST(Base64Url, StrictDecoding) {
  EXPECT_EQ(decode_base64url_unpadded(""), "");
  EXPECT_EQ(decode_base64url_unpadded("YQ"), "a");
  EXPECT_EQ(decode_base64url_unpadded("YWI"), "ab");
  EXPECT_EQ(decode_base64url_unpadded("YWJj"), "abc");
  EXPECT_EQ(decode_base64url_unpadded("-_-_"), "\xFB\xFF\xBF");
  EXPECT_EQ(decode_base64url_unpadded("YR"), std::nullopt);  // unused bits set
  EXPECT_EQ(decode_base64url_unpadded("YWJ"), std::nullopt);
  EXPECT_EQ(decode_base64url_unpadded("Y"), std::nullopt);
  EXPECT_EQ(decode_base64url_unpadded("YQ=="), std::nullopt);
  EXPECT_EQ(decode_base64url_unpadded("Y Q"), std::nullopt);
}

}  // namespace
}  // namespace sayloom::auth
