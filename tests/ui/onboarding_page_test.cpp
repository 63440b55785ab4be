// The onboarding page in WebKitGTK with a scripted core.
#include "ui/page_harness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace sayloom::test_support {
namespace {

const std::string kPage = "onboarding";

class OnboardingPage : public ::testing::Test {
 protected:
  void SetUp() override { pages().reset_core(); }
  void load() {
    pages().open(kPage);
    ASSERT_TRUE(pages().wait_calls("cmd_get_account", 1));
  }
  Json js(const std::string& body) { return pages().eval(kPage, body); }
  // Step shown, its dot, Back visibility, main button text.
  Json state() {
    return js(R"(return [
      [...document.querySelectorAll('.step')].filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.dataset.step),
      [...document.querySelectorAll('.dot')].map((d) => d.classList.contains('active') ? 1 : 0),
      getComputedStyle(document.getElementById('back')).visibility,
      document.getElementById('next').textContent];)");
  }
  std::string pill() { return js("return document.getElementById('signin-status').textContent;").get<std::string>(); }
};

TEST_F(OnboardingPage, StepsBackAndFinish) {
  load();
  EXPECT_EQ(state(), Json::parse(R"([["0"], [1, 0, 0, 0], "hidden", "Continue"])"));
  EXPECT_EQ(js("return document.querySelector('[data-step=\"0\"] h1').innerText;"), "Stop typing.\nStart talking.");
  js("document.getElementById('next').click(); return true;");
  EXPECT_EQ(state(), Json::parse(R"([["1"], [0, 1, 0, 0], "visible", "Continue"])"));
  js("document.getElementById('back').click(); return true;");
  EXPECT_EQ(state(), Json::parse(R"([["0"], [1, 0, 0, 0], "hidden", "Continue"])"));
  js("for (let i = 0; i < 3; i++) document.getElementById('next').click(); return true;");
  EXPECT_EQ(state(), Json::parse(R"([["3"], [0, 0, 0, 1], "visible", "Get started"])"));
  EXPECT_TRUE(pages().wait_for(kPage, "getComputedStyle(document.querySelector('.dot.active')).width === '22px'"));

  // A failed finish keeps the page usable; the user presses again.
  pages().script("cmd_mark_onboarding_done", {Answer::reject("write config"), Answer::reply(nullptr)});
  js("document.getElementById('next').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_mark_onboarding_done", 1));
  EXPECT_EQ(state(), Json::parse(R"([["3"], [0, 0, 0, 1], "visible", "Get started"])"));
  js("document.getElementById('next').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_mark_onboarding_done", 2));
}

TEST_F(OnboardingPage, SkipOnTheFirstStepFinishes) {
  load();
  js("document.getElementById('skip').click(); return true;");
  ASSERT_TRUE(pages().wait_calls("cmd_mark_onboarding_done", 1));
  EXPECT_EQ(pages().calls("cmd_mark_onboarding_done")[0].args, Json::object());
}

TEST_F(OnboardingPage, SignInPill) {
  // Signed in already: the pill says so before step 2 is reached.
  const std::string email = "<i>a</i>&b@c.d";
  pages().script("cmd_get_account", {Answer::reply({{"signed_in", true}, {"email", email}, {"token_preview", "t"}})});
  load();
  ASSERT_TRUE(pages().wait_for(kPage, "document.getElementById('signin-status').classList.contains('ok')"));
  EXPECT_EQ(pill(), "✓ Signed in as " + email);
  EXPECT_EQ(js("return document.querySelectorAll('#signin-status i').length;"), 0);
  // Signing out later leaves it.
  pages().script("cmd_get_account", {Answer::reply({{"signed_in", false}, {"email", nullptr}, {"token_preview", nullptr}})});
  pages().emit("account-changed", nullptr);
  ASSERT_TRUE(pages().wait_calls("cmd_get_account", 2));
  EXPECT_EQ(pill(), "✓ Signed in as " + email);

  // Signed out at first; a failing check keeps the text; a sign-in while on
  // step 0 updates the hidden pill; an unknown e-mail reads "your account".
  pages().reset_core();
  pages().script("cmd_get_account", {Answer::reject("keyring locked")});
  load();
  EXPECT_EQ(pill(), "Not signed in yet");
  pages().script("cmd_get_account", {Answer::reply({{"signed_in", true}, {"email", nullptr}, {"token_preview", "t"}})});
  pages().emit("account-changed", nullptr);
  ASSERT_TRUE(pages().wait_for(kPage, "document.getElementById('signin-status').textContent === '✓ Signed in as your account'"));
  EXPECT_EQ(js("return getComputedStyle(document.querySelector('[data-step=\"2\"]')).display;"), "none");
}

// A sign-in whose token could not be saved: the pill says so and the page
// leaves the keyring alone (a re-read would ask it to unlock again) until a
// later "account-changed" without an error.
TEST_F(OnboardingPage, AnUnsavedSignInIsShownWithoutReadingTheAccount) {
  const std::string failed = "Sign-in not saved: could not save token: save token";
  const std::string pill_reads = "document.getElementById('signin-status').textContent === ";
  // The pill's tone: [ok, failed, colour].
  const auto tone = [&] {
    return js("const p = document.getElementById('signin-status');"
              " return [p.classList.contains('ok'), p.classList.contains('failed'), getComputedStyle(p).color];");
  };
  // The page's calls arrive in order: one more call after the event shows
  // whether the event made any.
  const auto calls_after_event = [&] {
    js("await sayloom.invoke('cmd_app_version', {}); return true;");
    return pages().call_names(kPage);
  };
  // Other pages left open hear the events too: count this page's reads.
  const auto account_reads = [&] {
    const auto names = calls_after_event();
    return std::count(names.begin(), names.end(), "cmd_get_account");
  };
  load();
  js("for (let i = 0; i < 2; i++) document.getElementById('next').click(); return true;");
  pages().clear_calls();

  pages().emit("account-changed", {{"error", "could not save token: save token"}});
  ASSERT_TRUE(pages().wait_for(kPage, pill_reads + Json(failed).dump()));
  EXPECT_EQ(tone(), Json::array({false, true, "rgb(248, 113, 113)"}));
  EXPECT_THAT(calls_after_event(), ::testing::ElementsAre("cmd_app_version"));
  EXPECT_EQ(js("const p = document.getElementById('signin-status').getBoundingClientRect();"
               " const s = document.querySelector('[data-step=\"2\"]').getBoundingClientRect();"
               " return p.left >= s.left && p.right <= s.right;"),
            true);

  // A later success clears it and reads the account again.
  pages().clear_calls();
  pages().script("cmd_get_account", {Answer::reply({{"signed_in", true}, {"email", "a@b.c"}, {"token_preview", "t"}})});
  pages().emit("account-changed", nullptr);
  ASSERT_TRUE(pages().wait_for(kPage, pill_reads + "'✓ Signed in as a@b.c'"));
  EXPECT_EQ(account_reads(), 1);
  EXPECT_EQ(tone(), Json::array({true, false, "rgb(74, 222, 128)"}));

  // Failed again; a success whose re-read fails goes back to what the pill
  // said before.
  pages().emit("account-changed", {{"error", "could not save token: save token"}});
  ASSERT_TRUE(pages().wait_for(kPage, pill_reads + Json(failed).dump()));
  pages().clear_calls();
  pages().script("cmd_get_account", {Answer::reject("keyring locked")});
  pages().emit("account-changed", nullptr);
  ASSERT_TRUE(pages().wait_for(kPage, pill_reads + "'✓ Signed in as a@b.c'"));
  EXPECT_EQ(tone(), Json::array({true, false, "rgb(74, 222, 128)"}));
  EXPECT_EQ(account_reads(), 1);
}

}  // namespace
}  // namespace sayloom::test_support
