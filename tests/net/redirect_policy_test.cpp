/*
 * Checks the redirect policy: same_origin compares scheme, host and port, and follow_redirect
 * turns a RedirectState, a status and a target URL into the next state or an error. The tests
 * chain hops by feeding each returned state back into the next call. That is how they show what a
 * state keeps from earlier hops: the bearer, once lost, stays lost; an https hop blocks any later
 * http target; and the hop count reaches its limit.
 */
#include "net/redirect_policy.hpp"

#include <gtest/gtest.h>

namespace sayloom::net {
namespace {

// Builds the state before any hop. A chain that starts on https counts as having seen https, so a
// downgrade is refused from the first hop.
RedirectState start(std::string url, Request::Method method = Request::Method::Get,
                    bool body = false) {
  RedirectState s;
  // Read before the move below; after std::move the string's contents are unspecified.
  s.https_seen = url.starts_with("https:");
  s.first_url = std::move(url);
  s.method = method;
  s.has_body = body;
  return s;
}

TEST(SameOrigin, SchemeHostAndPortWithDefaults) {
  // The host compares without regard to case, an explicit default port (443 here, 80 below) equals
  // no port, and path and query are ignored.
  EXPECT_TRUE(same_origin("https://api.example.com/a", "https://API.example.com:443/b?c"));
  EXPECT_TRUE(same_origin("http://h/a", "http://h:80/"));
  EXPECT_FALSE(same_origin("http://h/a", "https://h/a"));
  EXPECT_FALSE(same_origin("http://h:8080/", "http://h:8081/"));
  // A host that only begins with the other host's name is a different host.
  EXPECT_FALSE(same_origin("http://h/", "http://h.evil/"));
  EXPECT_FALSE(same_origin("http://h/", "not a url"));
}

TEST(FollowRedirect, BearerStaysOnlyOnTheFirstOrigin) {
  auto same = follow_redirect(start("https://api.example.com/x"), 302, "https://api.example.com/y");
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->bearer_allowed);

  auto other =
      follow_redirect(start("https://api.example.com/x"), 302, "https://cdn.example.com/y");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->bearer_allowed);

  // Coming back does not bring the token back.
  auto back = follow_redirect(*other, 302, "https://api.example.com/z");
  ASSERT_TRUE(back.ok());
  // Losing the bearer is carried in the state, so a later hop back to the first origin does not
  // restore it.
  EXPECT_FALSE(back->bearer_allowed);
}

TEST(FollowRedirect, HttpsNeverDowngrades) {
  auto down = follow_redirect(start("https://h/x"), 301, "http://h/x");
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().message(), "redirect from https to http refused");

  // Up is fine, and after it down is refused too.
  auto up = follow_redirect(start("http://h/x"), 301, "https://h/x");
  ASSERT_TRUE(up.ok());
  EXPECT_FALSE(up->bearer_allowed);  // another scheme is another origin
  // The upgrade hop recorded https in the state, so the later downgrade is refused.
  EXPECT_FALSE(follow_redirect(*up, 302, "http://h/y").ok());
}

TEST(FollowRedirect, OnlyWebSchemes) {
  // Only http and https targets are followed; a custom scheme and an unparsable target are both
  // refused.
  EXPECT_FALSE(follow_redirect(start("http://h/"), 302, "file:///etc/passwd").ok());
  EXPECT_FALSE(follow_redirect(start("http://h/"), 302, "sayloom://auth?token=x").ok());
  EXPECT_FALSE(follow_redirect(start("http://h/"), 302, "::").ok());
}

TEST(FollowRedirect, MethodAndBody) {
  struct Case {
    int status;
    Request::Method method;
    Request::Method after;
    bool body_after;
  };
  // 301, 302 and 303 turn a POST into a GET and drop its body; 307 and 308 keep both; a GET stays
  // a GET.
  const Case cases[] = {
      {301, Request::Method::Post, Request::Method::Get, false},
      {302, Request::Method::Post, Request::Method::Get, false},
      {303, Request::Method::Post, Request::Method::Get, false},
      {307, Request::Method::Post, Request::Method::Post, true},
      {308, Request::Method::Post, Request::Method::Post, true},
      {303, Request::Method::Get, Request::Method::Get, false},
  };
  for (const Case& c : cases) {
    auto next = follow_redirect(start("http://h/", c.method, c.method == Request::Method::Post),
                                c.status, "http://h/n");
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->method, c.after) << c.status;
    EXPECT_EQ(next->has_body, c.body_after) << c.status;
  }
}

TEST(FollowRedirect, AtMostTenHops) {
  RedirectState s = start("http://h/");
  for (int i = 0; i < kMaxRedirects; ++i) {
    auto next = follow_redirect(s, 302, "http://h/");
    ASSERT_TRUE(next.ok()) << i;
    // Carrying the state forward lets the hop count grow; a redirect back to the same URL is not
    // refused in itself.
    s = *next;
  }
  auto eleventh = follow_redirect(s, 302, "http://h/");
  ASSERT_FALSE(eleventh.ok());
  EXPECT_EQ(eleventh.error().message(), "too many redirects");
}

}  // namespace
}  // namespace sayloom::net
