/*
 * Runs the two account calls of the settings page against the backend. Each builds its request on
 * endpoint_url, sets the bearer token, awaits the client's send and decodes a 2xx body with the
 * record readers of records.cpp. They differ only on a status outside 200-299: fetch_usage turns
 * it into an empty optional, fetch_portal_url into an error. A send failure or an unreadable body
 * is passed up with the client's own error unchanged.
 */
#include "api/account.hpp"

#include <fmt/format.h>

#include "net/status_text.hpp"

namespace sayloom::api {
namespace {

// Builds a fresh Error from the cause's message only, so the caller sees "error decoding response
// body: <cause>" and no nested cause.
Error undecodable(const Error& cause) {
  return Error(fmt::format("error decoding response body: {}", cause.message()));
}

}  // namespace

rt::Task<Result<std::optional<MeResp>>> fetch_usage(std::shared_ptr<net::HttpClient> client,
                                                    config::Config config, std::string token) {
  net::Request request = net::Request::get(endpoint_url(config.backend_url, kMePath));
  request.bearer_token = std::move(token);
  Result<net::Response> reply = co_await client->send(std::move(request));
  if (!reply) co_return std::move(reply).error();
  // The body is never read here, so a 401 and a 500 both reach the caller as the same empty
  // optional.
  if (!reply->is_success()) co_return std::optional<MeResp>();
  // The body is itself a Result: the status can be 2xx while reading the body still failed.
  if (!reply->body) co_return reply->body.error();
  Result<MeResp> usage = parse_me_resp(*reply->body);
  if (!usage) co_return undecodable(usage.error());
  co_return std::optional<MeResp>(std::move(*usage));
}

rt::Task<Result<std::string>> fetch_portal_url(std::shared_ptr<net::HttpClient> client,
                                               config::Config config, std::string token) {
  net::Request request = net::Request::post(endpoint_url(config.backend_url, kPortalPath));
  request.bearer_token = std::move(token);
  Result<net::Response> reply = co_await client->send(std::move(request));
  if (!reply) co_return std::move(reply).error();
  if (!reply->is_success())
    co_return Error(fmt::format("portal HTTP {}", net::status_text(reply->status)));
  if (!reply->body) co_return reply->body.error();
  Result<R> portal = parse_portal_reply(*reply->body);
  if (!portal) co_return undecodable(portal.error());
  co_return std::move(portal->url);
}

}  // namespace sayloom::api
