/*
 * Sends one transcript to the clean-up endpoint and returns the reply's text. The JSON body is
 * built before anything is sent, then posted with the bearer token. Each failure carries the label
 * of the phase it came from: send, status or decode.
 */
#include "api/cleanup.hpp"

#include <fmt/format.h>

#include "api/records.hpp"

namespace sayloom::api {

rt::Task<Result<std::string>> cleanup_text(std::shared_ptr<net::HttpClient> client,
                                           config::Config config, std::string token,
                                           std::string transcript,
                                           std::optional<std::string> translate_to,
                                           bool count_words) {
  // The braces follow CleanupRequest's member order (transcript, language, preset, translate_to,
  // count_words), so reordering those members silently swaps these values.
  CleanupRequest body{std::move(transcript), config.language, config.preset,
                      std::move(translate_to), count_words};
  Result<std::string> json = cleanup_request_json(body);
  // Serialising fails before any request is made, yet it takes the same "POST /cleanup" label as a
  // send failure.
  if (!json) co_return std::move(json).error().context("POST /cleanup");

  net::Request request = net::Request::post(endpoint_url(config.backend_url, kCleanupPath));
  request.bearer_token = std::move(token);
  request.body_kind = net::Request::Body::Json;
  request.json = std::move(*json);

  Result<net::Response> reply = co_await client->send(std::move(request));
  if (!reply) co_return std::move(reply).error().context("POST /cleanup");
  if (!reply->is_success()) {
    // status_error takes the body over and builds a message with no cause below it, unlike the
    // other failures here.
    co_return status_error("cleanup", reply->status, std::move(reply->body));
  }
  if (!reply->body) co_return Error(reply->body.error()).context("decode /cleanup");
  Result<CleanupResponse> decoded = parse_cleanup_response(*reply->body);
  if (!decoded) co_return std::move(decoded).error().context("decode /cleanup");
  co_return std::move(decoded->text);
}

}  // namespace sayloom::api
