/*
 * Tests the deep-link sign-in: handle_deep_link for a single link and deep_link_url_callback for
 * listener payloads. They run against fake credentials, a captured log and an emit function that
 * records each event. The fixture keeps these together, with a TokenStore over the credentials,
 * and handle() passes them in. The table checks, for each link, the stored token, the auth log
 * lines with the token's value redacted, and the single "account-changed null" sent only on a
 * stored token. Other tests cover failed saves, a runner that defers the save, a failing emit,
 * repeated links and the shapes a listener payload may take.
 */
#include "auth/deep_link.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "log/capture.hpp"
#include "platform/fake/credentials/fake_credentials.hpp"

namespace sayloom::auth {
namespace {

using platform::fake::FakeCredentials;

class DeepLinkTest : public ::testing::Test {
 protected:
  // No runner is passed here, and the tests read the store straight after, so by then the save has
  // finished.
  void handle(std::string_view link) { handle_deep_link(tokens_, emit_, link); }

  std::optional<std::string> stored() const { return credentials_.secret("Sayloom", "app-jwt"); }

  // The log lines of target sayloom_lib::auth as "[LEVEL] message".
  std::vector<std::string> auth_lines() const {
    // Records from other targets are skipped. Any level other than Error or Warn is printed as
    // INFO.
    std::vector<std::string> out;
    for (const auto& r : capture_.records()) {
      if (r.target != "sayloom_lib::auth") continue;
      const char* level = r.level == log::Level::Error  ? "ERROR"
                          : r.level == log::Level::Warn ? "WARN"
                                                        : "INFO";
      out.push_back(std::string("[") + level + "] " + r.message);
    }
    return out;
  }

  // Members are built in declaration order, and tokens_ is constructed from credentials_, so
  // credentials_ must come first.
  FakeCredentials credentials_;
  TokenStore tokens_{credentials_};
  std::vector<std::string> events_;
  // Each event is recorded as its name, a space, then the dumped payload, so a null payload reads
  // "account-changed null". Tests may replace emit_ before calling handle.
  EmitFn emit_ = [this](std::string_view event, const nlohmann::json& payload) -> Result<void> {
    events_.push_back(std::string(event) + " " + payload.dump());
    return {};
  };
  log::CaptureForTest capture_;
};

struct LinkCase {
  const char* name;
  std::string link;
  std::optional<std::string> token;  // stored afterwards (nullopt: nothing)
  std::vector<std::string> log;      // sayloom_lib::auth lines
};

// The case name is printed in place of the whole struct. PrintToStringParamName also uses it to
// name each instance, so names must stay valid test identifiers.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class DeepLinkCases : public DeepLinkTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DeepLinkCases, StoresLogsAndAnnounces) {
  const LinkCase& c = GetParam();
  handle(c.link);
  EXPECT_EQ(stored(), c.token);
  EXPECT_EQ(auth_lines(), c.log);
  // An event follows only when a token was stored, and there is exactly one.
  EXPECT_EQ(events_, c.token ? std::vector<std::string>{"account-changed null"}
                             : std::vector<std::string>{});
}

// Scheme and host match without regard to case, but the log keeps the link as given. Only the
// value of a parameter whose decoded name is exactly "token" is redacted, including "%74oken",
// while other parameters are logged as sent. A name with no "=" stores an empty token and logs
// nothing to redact. The last duplicate wins, and "+" decodes to a blank. A wrong scheme or host
// stops silently after the first line. A link that fails to parse warns with the parser's message.
INSTANTIATE_TEST_SUITE_P(
    Table, DeepLinkCases,
    ::testing::Values(
        LinkCase{"token_and_email",
                 "sayloom://auth?token=abc.def&email=a%40b.c",
                 "abc.def",
                 {"[INFO] deep link: sayloom://auth?token=<redacted>",
                  "[INFO] signed in as Some(\"a@b.c\")"}},
        LinkCase{"email_before_token",
                 "sayloom://auth?email=a%40b.c&token=t1",
                 "t1",
                 {"[INFO] deep link: sayloom://auth?email=a%40b.c&token=<redacted>",
                  "[INFO] signed in as Some(\"a@b.c\")"}},
        LinkCase{"no_email",
                 "sayloom://auth?token=t",
                 "t",
                 {"[INFO] deep link: sayloom://auth?token=<redacted>", "[INFO] signed in as None"}},
        LinkCase{"email_needs_escapes",
                 "sayloom://auth?token=t&email=%22q%22%5C%0A",
                 "t",
                 {"[INFO] deep link: sayloom://auth?token=<redacted>",
                  "[INFO] signed in as Some(\"\\\"q\\\"\\\\\\n\")"}},
        LinkCase{"capitals",
                 "SAYLOOM://AUTH?token=T",
                 "T",
                 {"[INFO] deep link: SAYLOOM://AUTH?token=<redacted>", "[INFO] signed in as None"}},
        LinkCase{"path_and_port",
                 "sayloom://auth:4321/callback/x?token=p",
                 "p",
                 {"[INFO] deep link: sayloom://auth:4321/callback/x?token=<redacted>",
                  "[INFO] signed in as None"}},
        LinkCase{"user_info_and_fragment",
                 "sayloom://u:pw@auth/?token=f#frag",
                 "f",
                 {"[INFO] deep link: sayloom://u:pw@auth/?token=<redacted>",
                  "[INFO] signed in as None"}},
        LinkCase{"empty_token",
                 "sayloom://auth?token=",
                 "",
                 {"[INFO] deep link: sayloom://auth?token=<redacted>", "[INFO] signed in as None"}},
        LinkCase{"name_only_is_empty_token",
                 "sayloom://auth?token",
                 "",
                 {"[INFO] deep link: sayloom://auth?token", "[INFO] signed in as None"}},
        LinkCase{"two_tokens_last_wins",
                 "sayloom://auth?token=one&token=two&email=a&email=b",
                 "two",
                 {"[INFO] deep link: sayloom://auth?token=<redacted>",
                  "[INFO] signed in as Some(\"b\")"}},
        LinkCase{"plus_is_blank",
                 "sayloom://auth?token=a+b",
                 "a b",
                 {"[INFO] deep link: sayloom://auth?token=<redacted>", "[INFO] signed in as None"}},
        LinkCase{"escaped_plus",
                 "sayloom://auth?token=a%2Bb",
                 "a+b",
                 {"[INFO] deep link: sayloom://auth?token=<redacted>", "[INFO] signed in as None"}},
        LinkCase{
            "encoded_name_is_the_token",
            "sayloom://auth?%74oken=hidden",
            "hidden",
            {"[INFO] deep link: sayloom://auth?%74oken=<redacted>", "[INFO] signed in as None"}},
        LinkCase{"capital_T_is_no_token",
                 "sayloom://auth?Token=x",
                 std::nullopt,
                 {"[INFO] deep link: sayloom://auth?Token=x", "[WARN] deep-link missing token"}},
        LinkCase{"no_query",
                 "sayloom://auth",
                 std::nullopt,
                 {"[INFO] deep link: sayloom://auth", "[WARN] deep-link missing token"}},
        LinkCase{"other_host",
                 "sayloom://evil?token=x",
                 std::nullopt,
                 {"[INFO] deep link: sayloom://evil?token=<redacted>"}},
        LinkCase{"no_host",
                 "sayloom:auth?token=x",
                 std::nullopt,
                 {"[INFO] deep link: sayloom:auth?token=<redacted>"}},
        LinkCase{"empty_host",
                 "sayloom://?token=x",
                 std::nullopt,
                 {"[INFO] deep link: sayloom://?token=<redacted>"}},
        LinkCase{"other_scheme",
                 "https://auth/?token=x",
                 std::nullopt,
                 {"[INFO] deep link: https://auth/?token=<redacted>"}},
        LinkCase{"bare_prefix", "sayloom://", std::nullopt, {"[INFO] deep link: sayloom://"}},
        LinkCase{"not_a_url",
                 "not a url",
                 std::nullopt,
                 {"[INFO] deep link: not a url",
                  "[WARN] invalid deep-link url: relative URL without a base"}},
        LinkCase{"bad_port",
                 "sayloom://auth:99999?token=x",
                 std::nullopt,
                 {"[INFO] deep link: sayloom://auth:99999?token=<redacted>",
                  "[WARN] invalid deep-link url: invalid port number"}}),
    ::testing::PrintToStringParamName());

TEST_F(DeepLinkTest, FailedSaveKeepsTheEarlierTokenAndSaysSo) {
  credentials_.set_secret("Sayloom", "app-jwt", "earlier");
  // The error text "access denied" never reaches the pages or the log; both get the fixed "save
  // token" message.
  credentials_.set_failure(FakeCredentials::Op::Write, "access denied");
  handle("sayloom://auth?token=new&email=e");
  EXPECT_EQ(stored(), "earlier");
  // The pages hear of it: the sign-in the user just made was not kept.
  EXPECT_EQ(events_, (std::vector<std::string>{
                         R"(account-changed {"error":"could not save token: save token"})"}));
  EXPECT_EQ(auth_lines(),
            (std::vector<std::string>{"[INFO] deep link: sayloom://auth?token=<redacted>",
                                      "[ERROR] could not save token: save token"}));

  credentials_.set_failure(FakeCredentials::Op::Write, std::nullopt);
  credentials_.set_failure(FakeCredentials::Op::Open, "no entry");
  // Clearing the capture makes back() refer to this run only.
  capture_.clear();
  handle("sayloom://auth?token=new");
  EXPECT_EQ(auth_lines().back(), "[ERROR] could not save token: open credential store");

  // A token over the size limit.
  credentials_.set_failure(FakeCredentials::Op::Open, std::nullopt);
  capture_.clear();
  // No failure is set here, yet a 1281-byte token is not stored and is reported with the same
  // message as a refused write.
  handle("sayloom://auth?token=" + std::string(1281, 'x'));
  EXPECT_EQ(stored(), "earlier");
  EXPECT_EQ(auth_lines().back(), "[ERROR] could not save token: save token");
}

// The save runs where the runner puts it (the program's runner: off the
// main thread); the checks and the first line come at once, and the token
// is stored before "account-changed" says so.
TEST_F(DeepLinkTest, TheSaveRunsWhereTheRunnerPutsItAndStoresBeforeAnnouncing) {
  std::vector<std::function<void()>> jobs;
  // The runner queues each save job instead of running it, so the test can see what happens before
  // the saves run.
  SaveRunner runner = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
  std::vector<std::optional<std::string>> stored_when_announced;
  emit_ = [&](std::string_view event, const nlohmann::json& payload) -> Result<void> {
    events_.push_back(std::string(event) + " " + payload.dump());
    stored_when_announced.push_back(stored());
    return {};
  };
  // The checks, the "deep link" line and the missing-token warning all happen at once. Writes,
  // events and "signed in" lines wait for the jobs.
  handle_deep_link(tokens_, emit_, "sayloom://auth?token=one&email=e", runner);
  handle_deep_link(tokens_, emit_, "sayloom://auth?token=two", runner);
  handle_deep_link(tokens_, emit_, "sayloom://auth", runner);  // refused before any save
  // The third link lacks a token, so only two jobs are queued.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(credentials_.count(FakeCredentials::Op::Write), 0u);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(capture_.count("signed in as"), 0u);

  // The jobs run in queue order, so "two" is stored last. Each event sees its own token already
  // stored, and the "signed in" lines come after every earlier line.
  for (auto& job : jobs) job();
  EXPECT_EQ(stored(), "two");
  EXPECT_EQ(events_, (std::vector<std::string>{"account-changed null", "account-changed null"}));
  EXPECT_EQ(stored_when_announced, (std::vector<std::optional<std::string>>{"one", "two"}));
  EXPECT_EQ(auth_lines(), (std::vector<std::string>{"[INFO] deep link: sayloom://auth?token=<redacted>",
                                                    "[INFO] deep link: sayloom://auth?token=<redacted>",
                                                    "[INFO] deep link: sayloom://auth",
                                                    "[WARN] deep-link missing token",
                                                    "[INFO] signed in as Some(\"e\")",
                                                    "[INFO] signed in as None"}));
}

TEST_F(DeepLinkTest, FailedEmitStillStores) {
  // An emit that fails neither blocks nor undoes the save.
  emit_ = [](std::string_view, const nlohmann::json&) -> Result<void> {
    return Error("no event loop");
  };
  handle("sayloom://auth?token=t");
  EXPECT_EQ(stored(), "t");
}

// Identical links are not merged: each one writes, emits and logs again.
TEST_F(DeepLinkTest, EveryRunRepeatsEverything) {
  handle("sayloom://auth?token=t&email=e");
  handle("sayloom://auth?token=t&email=e");
  EXPECT_EQ(credentials_.count(FakeCredentials::Op::Write), 2u);
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_EQ(capture_.count("signed in as Some(\"e\")"), 2u);
}

TEST_F(DeepLinkTest, ListenerPayloads) {
  // Normalised text: the scheme lower-cased.
  deep_link_url_callback(tokens_, emit_, nlohmann::json::array({"SAYLOOM://auth?token=a"}));
  EXPECT_EQ(stored(), "a");
  EXPECT_TRUE(capture_.contains("deep link: sayloom://auth?token=<redacted>"));

  // Several links in order: the last one stays.
  deep_link_url_callback(
      tokens_, emit_, nlohmann::json::array({"sayloom://auth?token=b", "sayloom://auth?token=c"}));
  EXPECT_EQ(stored(), "c");
  // Three events in all: one from the first call and two from the second.
  EXPECT_EQ(events_.size(), 3u);

  // One bad element spoils the whole event; so does any other shape. Silently.
  capture_.clear();
  // Each payload here is either not an array of strings or holds an element that does not parse.
  // In every case no element is handled, not even a valid one before the bad one, and no auth line
  // is logged.
  const nlohmann::json ignored[] = {
      nlohmann::json::array({"sayloom://auth?token=x", "not a url"}),
      nlohmann::json::array({"sayloom://auth?token=x", 5}),
      nlohmann::json("sayloom://auth?token=x"),
      nlohmann::json::object({{"url", "sayloom://auth?token=x"}}),
      nlohmann::json(nullptr),
  };
  for (const auto& payload : ignored) deep_link_url_callback(tokens_, emit_, payload);
  EXPECT_EQ(stored(), "c");
  EXPECT_EQ(events_.size(), 3u);
  EXPECT_TRUE(auth_lines().empty());
}

}  // namespace
}  // namespace sayloom::auth
