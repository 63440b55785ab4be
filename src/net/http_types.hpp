// Requests and replies of the HTTP client (http_client.hpp).
//
// Threads: plain values; no shared state, no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace sayloom::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Receives a reply body as it arrives (Request::body_sink): the final
// reply's status, the next bytes, and the size the server announced
// (Content-Length) when it announced one. Returning false ends the transfer.
using BodySink =
    std::function<bool(int status, std::string_view chunk, std::optional<std::uint64_t> total)>;

// One part of a multipart/form-data body (RFC 7578).
struct FormPart {
  std::string name;
  std::string data;
  // Given for file parts: the part's file name and content type.
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

struct Request {
  enum class Method { Get, Post };
  enum class Body { None, Json, Multipart };

  Method method = Method::Get;
  // An absolute http or https URL; anything else fails before sending.
  std::string url;
  // Sent as "Authorization: Bearer <token>", the token exactly as given (an
  // empty one leaves "Bearer "). Never shown by any diagnostic output and
  // never sent to another origin when the server redirects.
  std::optional<std::string> bearer_token;

  Body body_kind = Body::None;
  // Body::Json: the JSON text, sent with Content-Type "application/json".
  std::string json;
  // Body::Multipart: the parts, in order.
  std::vector<FormPart> parts;

  // More header lines, sent on every hop in this order. An "Accept" given
  // here replaces the default "Accept: */*". Names must be HTTP tokens and
  // values free of control characters, else the request fails before
  // sending.
  HeaderList headers;

  // Streaming: when set, the body of the final reply (not of a redirect
  // that is followed) goes to the sink chunk by chunk, on the client's I/O
  // thread, instead of into Response::body, which then stays empty. When the
  // sink returns false the transfer ends and Response::body is the error
  // "body refused by the receiver".
  BodySink body_sink;

  // Complete as soon as the final status and headers have arrived; the body
  // is not read and the connection is dropped. For fire-and-forget calls.
  bool head_only = false;

  static Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
  }
  static Request post(std::string url) {
    Request r;
    r.method = Method::Post;
    r.url = std::move(url);
    return r;
  }
};

struct Response {
  // The final status code (after redirects).
  int status = 0;
  // The final reply's header lines, names as sent.
  HeaderList headers;
  // The whole body; an error when the connection broke while it was being
  // read (the status and headers had arrived). Empty for head_only requests.
  Result<std::string> body = std::string();

  bool is_success() const { return status >= 200 && status <= 299; }
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace sayloom::net
