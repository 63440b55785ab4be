// Versions, the feed reader and the address rule.
#include "platform/linux/update/semver.hpp"
#include "platform/linux/update/update_feed.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::platform::linux_update {
namespace {

using ::testing::HasSubstr;

// Parses both strings and returns the sign from compare; 99 stands for a parse failure that
// EXPECT_TRUE has already recorded.
int cmp(const char* a, const char* b) {
  Result<SemVer> x = parse_semver(a), y = parse_semver(b);
  EXPECT_TRUE(x.ok() && y.ok()) << a << " " << b;
  if (!x || !y) return 99;
  return compare(*x, *y);
}

TEST(SemVerTest, OrdersAsSemanticVersions) {
  // Each is below the next.
  const char* ordered[] = {"0.2.9",          "0.2.29-alpha",   "0.2.29-alpha.1", "0.2.29-alpha.beta",
                           "0.2.29-beta.2",  "0.2.29-beta.11", "0.2.29-rc.1",    "0.2.29",
                           "0.2.30",         "0.10.0",         "1.0.0",          "10.0.0"};
  // Only neighbours are compared, in both directions; e.g. beta.2 precedes beta.11 because numeric
  // identifiers compare as numbers, and 0.2.29-rc.1 precedes 0.2.29 because a prerelease ranks
  // below its release.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(cmp(ordered[i], ordered[i + 1]), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(cmp(ordered[i + 1], ordered[i]), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after '+' takes no part in the order.
  EXPECT_EQ(cmp("0.2.29", "0.2.29+build.7"), 0);
}

TEST(SemVerTest, RefusesBadText) {
  // Each breaks one rule: missing or extra parts, a 'v' prefix, a leading zero in a number or
  // numeric prerelease, an empty identifier or metadata, a non-digit, a trailing space, or a
  // number too large to hold.
  for (const char* bad : {"", "0.2", "0.2.29.1", "v0.2.30", "01.2.3", "0.2.3-", "0.2.3-01", "0.2.3-a..b", "1.2.x",
                          "0.2.30 ", "99999999999999999999.0.0", "1.2.3+"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
  }
}

// The feed has an unknown key and another platform's entry, which parsing tolerates; only the
// requested platform's url and signature are returned.
constexpr const char* kFeed = R"({"version":"0.2.30","notes":"Faster","pub_date":"2026-12-01T10:00:00Z",
  "extra":[1,2],"platforms":{"windows-x86_64":{"url":"https://x/s.exe","signature":"w"},
  "linux-x86_64":{"url":"https://dl.example/sayloom","signature":"c2ln","size":3}}})";

TEST(UpdateFeedTest, ReadsThisPlatformsEntry) {
  Result<FeedRelease> r = parse_feed(kFeed, "linux-x86_64");
  ASSERT_TRUE(r.ok()) << r.error().long_form();
  EXPECT_EQ(r->version, "0.2.30");
  EXPECT_EQ(r->notes, "Faster");
  EXPECT_EQ(r->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(r->url, "https://dl.example/sayloom");
  EXPECT_EQ(r->signature, "c2ln");

  // notes and pub_date are optional and come back as nullopt when absent.
  Result<FeedRelease> bare =
      parse_feed(R"({"version":"1.0.0","platforms":{"p":{"url":"u","signature":"s"}}})", "p");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->notes, std::nullopt);
  EXPECT_EQ(bare->pub_date, std::nullopt);
}

TEST(UpdateFeedTest, MalformedFeedsAreErrors) {
  struct Case {
    std::string body;
    const char* error;
  };
  // Each case pairs a body with part of the expected message. The last body would also lack
  // "platforms", so its expected "too large" shows that the size limit takes precedence.
  for (const Case& c : {
           Case{"<html>", "not valid JSON"},
           Case{"[1]", "not a JSON object"},
           Case{R"({"platforms":{}})", "has no \"version\""},
           Case{R"({"version":2,"platforms":{}})", "is not a text"},
           Case{R"({"version":"0.2.x","platforms":{}})", "bad feed version"},
           Case{R"({"version":"0.2.30"})", "no \"platforms\""},
           Case{R"({"version":"0.2.30","platforms":{"darwin":{}}})", "no entry for platform linux-x86_64"},
           Case{R"({"version":"0.2.30","platforms":{"linux-x86_64":"x"}})", "not an object"},
           Case{R"({"version":"0.2.30","platforms":{"linux-x86_64":{"url":"u"}}})", "no \"signature\""},
           Case{R"({"version":"0.2.30","notes":5,"platforms":{}})", "\"notes\""},
           Case{std::string(R"({"version":"0.2.30","notes":")") + std::string(kMaxFeedBytes, 'a') + "\"}",
                "too large"},
       }) {
    Result<FeedRelease> r = parse_feed(c.body, "linux-x86_64");
    ASSERT_FALSE(r.ok()) << c.body.substr(0, 80);
    EXPECT_THAT(r.error().message(), HasSubstr(c.error)) << c.body.substr(0, 80);
  }
}

TEST(UpdateFeedTest, FetchesOnlyOverHttpsOrFromThisMachine) {
  for (const char* good : {"https://dl.example/s", "http://127.0.0.1:8080/s", "http://localhost/s", "http://[::1]/s"}) {
    EXPECT_TRUE(check_fetch_url(good).ok()) << good;
  }
  for (const char* bad : {"http://dl.example/s", "ftp://dl.example/s", "file:///usr/bin/sayloom", "s", "",
                          "http://127.0.0.1.example/s"}) {
    EXPECT_FALSE(check_fetch_url(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace sayloom::platform::linux_update
