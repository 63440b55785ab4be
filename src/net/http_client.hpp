// The HTTP client of every backend call, on libcurl.
//
//   auto client = net::HttpClient::create({.user_agent = std::string(net::user_agent())});
//   Result<net::Response> r = co_await (*client)->send(net::Request::get(url));
//
// One client is one connection pool: requests to the same server reuse its
// connections. All transfers of a client run on one I/O thread of its own
// (curl's multi interface, woken by curl_multi_wakeup), so a request that
// never gets an answer keeps only the task that awaits it waiting: no runtime
// worker is blocked and every other request goes on.
//
// Fixed behaviour: HTTP/1.1; TLS peers always verified against the system's
// certificate store; proxies from the usual environment variables (http_proxy,
// https_proxy, all_proxy, no_proxy); no request, connect or read time-out;
// "Accept: */*" unless the request gives its own; no "Expect: 100-continue";
// bodies kept whole or streamed to a sink (http_types.hpp). Each request is
// transmitted at most once: a reused connection that dies after the request
// went out and before any reply fails the request ("error sending request:
// the connection closed before any reply ..."); it is never sent again on a
// fresh connection (curl would, on its own). An idle pooled connection that
// is already closed when a request begins is not used: that request simply
// opens a new one. Redirects follow
// redirect_policy.hpp (the bearer token never goes to another origin, https
// never downgrades to http). Nothing is printed: no verbose output, so the
// Authorization value never appears in any diagnostic.
//
// Before sending, a request is checked: its URL must be an absolute http or
// https URL and every header value free of control characters (a token with
// a line break is refused rather than sent as a second header line).
//
// Cancellation: `send` honours Asio terminal cancellation (for instance
// rt::with_timeout): the transfer is dropped, its connection closed, and the
// awaiting task resumes with operation_aborted (asio::system_error).
//
// Threads: `send` from tasks on any executor, from any number of tasks at
// once; the awaiting task resumes on its own executor. `create` and the
// destructor from any thread; the destructor fails every transfer still
// running with "HTTP client shut down" and joins the I/O thread. Locks: one
// internal mutex around the queue of new and cancelled transfers, never held
// while curl runs or a task resumes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "net/http_types.hpp"
#include "runtime/task.hpp"

namespace sayloom::net {

// "Sayloom/<version> (<platform word>)": the shared client's user agent.
std::string user_agent();

class HttpClient {
 public:
  struct Options {
    // nullopt: no User-Agent header at all.
    std::optional<std::string> user_agent;
  };

  // Fails when curl or the I/O thread cannot be set up.
  static Result<std::shared_ptr<HttpClient>> create(Options options);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request, once: no retry, also not when the connection dies
  // under it. Fails when the request cannot be built or sent or no reply
  // head arrives; any status is a success here.
  rt::Task<Result<Response>> send(Request request);

  class Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace sayloom::net
