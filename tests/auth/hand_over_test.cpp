// A later start of the program handing its arguments to the running one:
// the deep-link facility's step, the hand-over callback and the sign-in
// handler together, as the shell calls them.
#include "auth/hand_over.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/app_fixture.hpp"
#include "log/capture.hpp"

namespace sayloom::auth {
namespace {

using platform::fake::FakeCredentials;
using sayloom::test_support::AccountAppFixture;
using ::testing::ElementsAre;

struct Outcome {
  std::size_t writes = 0;
  std::size_t account_changed = 0;
  std::optional<std::string> stored;
  std::vector<std::string> lines;  // every log line (without time)
};

Outcome second_start(const std::vector<std::string>& argv) {
  AccountAppFixture f;
  log::CaptureForTest capture;
  f.app().second_start(argv, "/home/u");
  return Outcome{f.credentials.count(FakeCredentials::Op::Write), f.account_changed_count(),
                 f.stored(), capture.lines()};
}

TEST(HandOver, ProgramPathOnly) {
  Outcome o = second_start({"/usr/bin/sayloom"});
  EXPECT_THAT(o.lines, ElementsAre(R"([INFO] second instance: argv=["/usr/bin/sayloom"])"));
  EXPECT_EQ(o.writes, 0u);
  EXPECT_EQ(o.account_changed, 0u);
}

TEST(HandOver, OneSignInLinkIsHandledTwice) {
  Outcome o = second_start({"/usr/bin/sayloom", "sayloom://auth?token=abc.def&email=a%40b.c"});
  EXPECT_EQ(o.stored, "abc.def");
  EXPECT_EQ(o.writes, 2u);
  EXPECT_EQ(o.account_changed, 2u);
  EXPECT_THAT(
      o.lines,
      ElementsAre(
          "[INFO] deep link: sayloom://auth?token=<redacted>",
          "[INFO] signed in as Some(\"a@b.c\")",
          R"([INFO] second instance: argv=["/usr/bin/sayloom", "sayloom://auth?token=<redacted>"])",
          "[INFO] deep link: sayloom://auth?token=<redacted>",
          "[INFO] signed in as Some(\"a@b.c\")"));
}

TEST(HandOver, CapitalSchemeOnlyThroughTheFacilityStep) {
  Outcome o = second_start({"/usr/bin/sayloom", "SAYLOOM://auth?token=t"});
  EXPECT_EQ(o.stored, "t");
  EXPECT_EQ(o.writes, 1u);
  EXPECT_EQ(o.account_changed, 1u);
  // The facility hands on the normalised text (scheme in lower case).
  EXPECT_EQ(o.lines.front(), "[INFO] deep link: sayloom://auth?token=<redacted>");
}

TEST(HandOver, TwoLinksEachOnceInOrder) {
  Outcome o = second_start(
      {"/usr/bin/sayloom", "sayloom://auth?token=first", "sayloom://auth?token=second"});
  EXPECT_EQ(o.stored, "second");
  EXPECT_EQ(o.writes, 2u);
  EXPECT_EQ(o.account_changed, 2u);
  EXPECT_EQ(o.lines.front().rfind("[INFO] second instance: argv=", 0), 0u);  // no facility step
}

TEST(HandOver, BarePrefixPassesTheTestAndIsRejected) {
  Outcome o = second_start({"/usr/bin/sayloom", "sayloom://"});
  EXPECT_EQ(o.writes, 0u);
  // Handled by the facility step and by the prefix test: no host, so ignored.
  EXPECT_EQ(std::count(o.lines.begin(), o.lines.end(), "[INFO] deep link: sayloom://"), 2);
}

TEST(HandOver, OtherArgumentsAndSchemesAreIgnored) {
  Outcome o = second_start({"/usr/bin/sayloom", "https://auth/?token=x"});
  EXPECT_EQ(o.writes, 0u);
  EXPECT_THAT(
      o.lines,
      ElementsAre(
          R"([INFO] second instance: argv=["/usr/bin/sayloom", "https://auth/?token=<redacted>"])"));
}

TEST(HandOver, FacilityLinkRule) {
  const std::vector<std::string> schemes = {"sayloom"};
  EXPECT_EQ(facility_link(schemes, {"p", "SayLoom://Auth?token=1"}), "sayloom://Auth?token=1");
  EXPECT_EQ(facility_link(schemes, {"p"}), std::nullopt);
  EXPECT_EQ(facility_link(schemes, {"p", "sayloom://a", "x"}), std::nullopt);
  EXPECT_EQ(facility_link(schemes, {"p", "http://a/"}), std::nullopt);
  EXPECT_EQ(facility_link(schemes, {"p", "not a url"}), std::nullopt);
  EXPECT_EQ(facility_link({}, {"p", "sayloom://a"}), std::nullopt);
}

TEST(HandOver, TheFacilityRecordsItsCurrentLink) {
  AccountAppFixture f;
  f.app().second_start({"/usr/bin/sayloom", "sayloom://auth?token=r1"}, "/");
  EXPECT_EQ(current_deep_link(), "sayloom://auth?token=r1");
  f.app().second_start({"/usr/bin/sayloom", "sayloom://x"}, "/");
  EXPECT_EQ(current_deep_link(), "sayloom://x");
}

}  // namespace
}  // namespace sayloom::auth
