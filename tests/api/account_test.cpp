// The usage and billing-portal calls when the kept-alive connection they
// reuse dies after the server has read the request whole: the call fails with
// the HTTP client's message, and the request is not sent a second time (the
// reply queued for a repeat stays unused).
#include "api/account.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/test_backend/test_backend.hpp"

namespace sayloom::api {
namespace {

using sayloom::testing::Reply;
using sayloom::testing::TestBackend;
using ::testing::StartsWith;

class AccountCallsOnADeadConnection : public ::testing::Test {
 protected:
  AccountCallsOnADeadConnection() {
    config_.backend_url = backend_.url() + "/";
    // Opens the connection that the call under test reuses.
    backend_.script("GET", "/warm", Reply::json(200, "{}"));
    Result<net::Response> warm =
        runtime_.block_on(client_->send(net::Request::get(backend_.url() + "/warm")));
    EXPECT_TRUE(warm.ok());
  }

  // The one request that arrived after the warm-up, on the same connection.
  void expect_one_request_on_the_reused_connection(const std::string& method,
                                                   const std::string& path) {
    auto requests = backend_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, method);
    EXPECT_EQ(requests[1].path, path);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[1].client_port, requests[0].client_port);
  }

  rt::Runtime runtime_{2};
  TestBackend backend_;
  std::shared_ptr<net::HttpClient> client_ =
      net::HttpClient::create({.user_agent = net::user_agent()}).value();
  config::Config config_;
};

TEST_F(AccountCallsOnADeadConnection, UsageFailsOnce) {
  backend_.script("GET", "/api/v1/me", Reply::close_connection());
  backend_.script("GET", "/api/v1/me", Reply::json(200, R"({"words_used":7})"));
  auto usage = runtime_.block_on(fetch_usage(client_, config_, "tok"));
  ASSERT_FALSE(usage.ok()) << "answered";
  EXPECT_THAT(usage.error().message(), StartsWith("error sending request: "));
  expect_one_request_on_the_reused_connection("GET", "/api/v1/me");
}

TEST_F(AccountCallsOnADeadConnection, PortalFailsOnce) {
  backend_.script("POST", "/api/billing/portal", Reply::close_connection());
  backend_.script("POST", "/api/billing/portal", Reply::json(200, R"({"url":"https://x.invalid"})"));
  auto portal = runtime_.block_on(fetch_portal_url(client_, config_, "tok"));
  ASSERT_FALSE(portal.ok()) << "answered: " << *portal;
  EXPECT_THAT(portal.error().message(), StartsWith("error sending request: "));
  expect_one_request_on_the_reused_connection("POST", "/api/billing/portal");
}

}  // namespace
}  // namespace sayloom::api
