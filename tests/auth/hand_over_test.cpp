// A later start of the program handing its arguments to the running one:
// the deep-link facility's step, the hand-over callback and the sign-in
// handler together, as the shell calls them.
#include "auth/hand_over.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "auth/app_fixture.hpp"
#include "auth/app_token_store.hpp"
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

// Waits until every save posted so far has run (they run in order, off the
// main thread).
void wait_for_saves(platform::App& app) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  post_token_save(app, [done] { done->set_value(); });
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

Outcome second_start(const std::vector<std::string>& argv) {
  AccountAppFixture f;
  log::CaptureForTest capture;
  f.app().second_start(argv, "/home/u");
  wait_for_saves(f.app());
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
  // The saves run off the main thread, so a run's "signed in as" may come
  // after the hand-over's own line; each run still logs in its order.
  EXPECT_THAT(
      o.lines,
      ::testing::UnorderedElementsAre(
          "[INFO] deep link: sayloom://auth?token=<redacted>",
          "[INFO] signed in as Some(\"a@b.c\")",
          R"([INFO] second instance: argv=["/usr/bin/sayloom", "sayloom://auth?token=<redacted>"])",
          "[INFO] deep link: sayloom://auth?token=<redacted>",
          "[INFO] signed in as Some(\"a@b.c\")"));
  EXPECT_EQ(o.lines.front(), "[INFO] deep link: sayloom://auth?token=<redacted>");  // the facility step
  EXPECT_EQ(o.lines.back(), "[INFO] signed in as Some(\"a@b.c\")");
}

// A store that holds every write until the test lets it go, as a keyring
// does while its unlock prompt waits for the person.
class HeldCredentials final : public platform::Credentials {
 public:
  Result<void> open(std::string_view, std::string_view) override { return {}; }
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    std::lock_guard lock(mutex_);
    return secret_;
  }
  Result<void> write(std::string_view, std::string_view, std::string_view secret) override {
    std::unique_lock lock(mutex_);
    ++writes_started_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    secret_ = std::string(secret);
    return {};
  }
  Result<bool> remove(std::string_view, std::string_view) override { return false; }

  bool wait_for_writes(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return writes_started_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::optional<std::string> secret() {
    std::lock_guard lock(mutex_);
    return secret_;
  }
  int writes_started() {
    std::lock_guard lock(mutex_);
    return writes_started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int writes_started_ = 0;
  bool released_ = false;
  std::optional<std::string> secret_;
};

// While the store waits (for a person at the keyring's prompt), the hand-over
// returns and the main thread goes on; the saves run one at a time, in the
// order of the links, and each announces only after its token is stored.
TEST(HandOver, ASaveThatWaitsHoldsUpNeitherTheMainThreadNorTheOrder) {
  HeldCredentials held;
  test_support::FakeAppFixture shell;
  // Lets a held write go before the runtime stops, also when a check fails.
  struct ReleaseAtEnd {
    HeldCredentials& held;
    ~ReleaseAtEnd() { held.release(); }
  } release_at_end{held};
  ASSERT_TRUE(register_token_store(shell.app, held));
  std::vector<std::optional<std::string>> stored_when_announced;
  shell.app.listen("account-changed", [&](const nlohmann::json&) { stored_when_announced.push_back(held.secret()); });

  hand_over_sign_in_links(shell.app, {"/usr/bin/sayloom", "sayloom://auth?token=first", "sayloom://auth?token=second"});
  // Back on the main thread with the first save still waiting.
  ASSERT_TRUE(held.wait_for_writes(1));
  EXPECT_TRUE(shell.app.emitted().empty());
  EXPECT_EQ(held.writes_started(), 1);  // the second waits its turn

  held.release();
  wait_for_saves(shell.app);
  EXPECT_EQ(held.secret(), "second");
  EXPECT_EQ(stored_when_announced, (std::vector<std::optional<std::string>>{"first", "second"}));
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
