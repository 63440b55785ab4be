/*
 * Checks that the fake environment answers like the real one: invalid UTF-8 and unset variables
 * read as absent, an empty value stays distinct from absent, and the account home is unset until
 * given.
 */
#include "platform/fake/posix/fake_env.hpp"

#include <gtest/gtest.h>

namespace sayloom::platform::fake {
namespace {

TEST(FakeEnvironmentTest, AnswersLikeTheRealOne) {
  FakeEnvironment env{{"HOME", "/home/u"}, {"BAD", "\xC3"}};
  EXPECT_EQ(env.var("HOME"), "/home/u");
  EXPECT_EQ(env.var("BAD"), std::nullopt);  // not valid UTF-8 counts as absent
  EXPECT_EQ(env.var("NOPE"), std::nullopt);
  env.set("NOPE", "");
  EXPECT_EQ(env.var("NOPE"), "");
  env.unset("HOME");
  EXPECT_EQ(env.var("HOME"), std::nullopt);
  EXPECT_EQ(env.account_home_dir(), std::nullopt);
  env.set_account_home_dir("/home/acct");
  EXPECT_EQ(env.account_home_dir(), "/home/acct");
}

}  // namespace
}  // namespace sayloom::platform::fake
