#include "auth/redact.hpp"

#include <gtest/gtest.h>

namespace sayloom::auth {
namespace {

TEST(RedactToken, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      // The literal rule: everything after the first "token=" goes.
      {"sayloom://auth?token=abc&email=a%40b.c", "sayloom://auth?token=<redacted>"},
      {"sayloom://auth?email=a%40b.c&token=abc", "sayloom://auth?email=a%40b.c&token=<redacted>"},
      {"sayloom://auth?token=a&token=b", "sayloom://auth?token=<redacted>"},
      {"sayloom://auth?token=", "sayloom://auth?token=<redacted>"},
      {"xtoken=1 token=2", "xtoken=<redacted>"},
      {"not a url token=secret", "not a url token=<redacted>"},
      // Texts without a token stay as they are.
      {"/usr/bin/sayloom", "/usr/bin/sayloom"},
      {"sayloom://auth?email=a%40b.c", "sayloom://auth?email=a%40b.c"},
      {"sayloom://auth?Token=abc", "sayloom://auth?Token=abc"},
      {"", ""},
      // The name written another way still names the token for the sign-in
      // handler, so its value is hidden too.
      {"sayloom://auth?%74oken=secret&email=x", "sayloom://auth?%74oken=<redacted>&email=x"},
      {"sayloom://auth?%74oken=secret&token=t2",
       "sayloom://auth?%74oken=<redacted>&token=<redacted>"},
      {"sayloom://auth?tok%65n=s1&%74%6F%6B%65%6E=s2#frag",
       "sayloom://auth?tok%65n=<redacted>&%74%6F%6B%65%6E=<redacted>#frag"},
      {"sayloom://auth?to\nken=secret", "sayloom://auth?to\nken=<redacted>"},
      {"sayloom://auth?tok\ten=secret&e=1", "sayloom://auth?tok\ten=<redacted>&e=1"},
      {"SAYLOOM://AUTH?%74oken=s", "SAYLOOM://AUTH?%74oken=<redacted>"},
      // Not the token: other names, the value side, the fragment.
      {"sayloom://auth?t%6Fken2=x", "sayloom://auth?t%6Fken2=x"},
      {"sayloom://auth?a=%74oken%3Dx", "sayloom://auth?a=%74oken%3Dx"},
      {"sayloom://auth#%74oken=x", "sayloom://auth#%74oken=x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_token(in), out) << in;
}

TEST(RedactArgs, SameLengthEachItem) {
  EXPECT_EQ(
      redact_args({"/usr/bin/sayloom", "sayloom://auth?token=abc&email=e", "--x"}),
      (std::vector<std::string>{"/usr/bin/sayloom", "sayloom://auth?token=<redacted>", "--x"}));
  EXPECT_TRUE(redact_args({}).empty());
}

}  // namespace
}  // namespace sayloom::auth
