/*
 * Tests PosixEnvironment::var against the live process environment, with ScopedVar setting each
 * variable through setenv and unsetting it when the test ends. Bytes that are not valid UTF-8, an
 * unset name, the empty name and a name holding '=' all give nullopt, while a set but empty value
 * gives an empty string.
 */
#include "platform/linux/posix/posix_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace sayloom::platform {
namespace {

// Sets a variable for one test and removes it afterwards.
class ScopedVar {
 public:
  ScopedVar(std::string name, const std::string& value) : name_(std::move(name)) {
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedVar() { ::unsetenv(name_.c_str()); }
  ScopedVar(const ScopedVar&) = delete;
  ScopedVar& operator=(const ScopedVar&) = delete;

 private:
  std::string name_;
};

TEST(PosixEnvironmentTest, ReadsValidValues) {
  ScopedVar v("SAYLOOM_TEST_ENV_VALUE", "caf\xC3\xA9 /x");
  ScopedVar e("SAYLOOM_TEST_ENV_EMPTY", "");
  PosixEnvironment env;
  EXPECT_EQ(env.var("SAYLOOM_TEST_ENV_VALUE"), "caf\xC3\xA9 /x");
  EXPECT_EQ(env.var("SAYLOOM_TEST_ENV_EMPTY"), "");
}

TEST(PosixEnvironmentTest, AbsentOrNotUnicodeIsNullopt) {
  ScopedVar bad("SAYLOOM_TEST_ENV_BAD", "\xFF\xFE");
  PosixEnvironment env;
  EXPECT_EQ(env.var("SAYLOOM_TEST_ENV_BAD"), std::nullopt);
  EXPECT_EQ(env.var("SAYLOOM_TEST_ENV_NEVER_SET"), std::nullopt);
  EXPECT_EQ(env.var(""), std::nullopt);
  EXPECT_EQ(env.var("A=B"), std::nullopt);
}

TEST(PosixEnvironmentTest, AccountHomeIsAnAbsolutePathWhenKnown) {
  PosixEnvironment env;
  const auto home = env.account_home_dir();
  // An unknown home is allowed here, so only a home that is found must start with '/'.
  if (home) {
    EXPECT_EQ(home->front(), '/');
  }
}

}  // namespace
}  // namespace sayloom::platform
