// What the HTTP client does when a server answers with a redirect.
//
// - Only http and https targets are followed, at most kMaxRedirects times.
// - Once a request has been on https it never goes back to plain http.
// - The bearer token goes only to the origin (scheme, host, port) of the
//   first request; after a hop to another origin it is never sent again,
//   also not when a later hop comes back.
// - 303, and 301/302 after a POST, continue as a GET without a body (what
//   browsers do); 307 and 308 repeat the method and the body.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "net/http_types.hpp"

namespace sayloom::net {

inline constexpr int kMaxRedirects = 10;

// True for the statuses that are followed when they carry a Location.
bool is_followed_redirect(int status);

struct RedirectState {
  std::string first_url;       // the URL of the original request
  bool bearer_allowed = true;  // false once a hop left the first origin
  bool https_seen = false;     // true once a hop used https
  Request::Method method = Request::Method::Get;
  bool has_body = false;
  int hops = 0;
};

// The state after following a redirect from `status` to `target` (absolute
// URL), or the reason it is refused.
Result<RedirectState> follow_redirect(RedirectState state, int status, std::string_view target);

// True when both absolute URLs have the same scheme, host and port (default
// ports filled in). False when either does not parse.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace sayloom::net
