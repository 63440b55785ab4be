#include "auth/token_store.hpp"

#include <gtest/gtest.h>

#include "platform/fake/credentials/fake_credentials.hpp"

namespace sayloom::auth {
namespace {

using platform::fake::FakeCredentials;
using Op = FakeCredentials::Op;

class TokenStoreTest : public ::testing::Test {
 protected:
  FakeCredentials credentials_;
  TokenStore tokens_{credentials_};
};

TEST_F(TokenStoreTest, NothingStored) {
  Result<std::optional<std::string>> token = tokens_.read_token();
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(*token, std::nullopt);
  EXPECT_TRUE(tokens_.delete_token().ok());  // nothing to delete is fine
}

TEST_F(TokenStoreTest, SaveReadReplaceDeleteOnTheOneEntry) {
  ASSERT_TRUE(tokens_.save_token("first").ok());
  ASSERT_TRUE(tokens_.save_token("").ok());  // the empty text is a token too
  EXPECT_EQ(tokens_.read_token().value(), std::optional<std::string>(""));
  ASSERT_TRUE(tokens_.save_token("eyJ.x.y").ok());
  EXPECT_EQ(tokens_.read_token().value(), std::optional<std::string>("eyJ.x.y"));
  ASSERT_TRUE(tokens_.delete_token().ok());
  EXPECT_EQ(tokens_.read_token().value(), std::nullopt);
  for (const auto& call : credentials_.calls()) {
    EXPECT_EQ(call.service, "Sayloom");
    EXPECT_EQ(call.user, "app-jwt");
  }
}

// The limit counts UTF-16 code units: 1280 of them (2560 bytes).
TEST_F(TokenStoreTest, SizeLimit) {
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units, four UTF-8 bytes
  const std::string e_acute = "\xC3\xA9";        // one UTF-16 unit, two UTF-8 bytes
  struct Case {
    std::string token;
    bool fits;
  };
  const Case cases[] = {
      {repeat("a", 1280), true},     {repeat("a", 1281), false},
      {repeat(smile, 640), true},    {repeat(smile, 640) + "a", false},
      {repeat(e_acute, 1280), true}, {repeat(e_acute, 1281), false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tokens_.save_token("earlier").ok());
    Result<void> saved = tokens_.save_token(c.token);
    EXPECT_EQ(saved.ok(), c.fits) << c.token.size();
    if (!c.fits) {
      EXPECT_EQ(saved.error().message(), "save token");
      ASSERT_EQ(saved.error().chain().size(), 2u);
      EXPECT_EQ(tokens_.read_token().value(), std::optional<std::string>("earlier"));
    }
  }
}

TEST_F(TokenStoreTest, ErrorTexts) {
  credentials_.set_failure(Op::Open, "bad entry");
  EXPECT_EQ(tokens_.read_token().error().chain(),
            (std::vector<std::string>{"open credential store", "bad entry"}));
  EXPECT_EQ(tokens_.save_token("t").error().chain(),
            (std::vector<std::string>{"open credential store", "bad entry"}));
  EXPECT_EQ(tokens_.delete_token().error().chain(),
            (std::vector<std::string>{"open credential store", "bad entry"}));
  credentials_.set_failure(Op::Open, std::nullopt);

  credentials_.set_secret("Sayloom", "app-jwt", "kept");
  credentials_.set_failure(Op::Read, "keyring locked");
  credentials_.set_failure(Op::Write, "access denied");
  credentials_.set_failure(Op::Remove, "access denied");
  EXPECT_EQ(tokens_.read_token().error().chain(),
            std::vector<std::string>{"read token: keyring locked"});
  EXPECT_EQ(tokens_.save_token("new").error().chain(),
            (std::vector<std::string>{"save token", "access denied"}));
  EXPECT_EQ(tokens_.delete_token().error().chain(),
            std::vector<std::string>{"delete token: access denied"});
  EXPECT_EQ(credentials_.secret("Sayloom", "app-jwt"), "kept");
}

}  // namespace
}  // namespace sayloom::auth
