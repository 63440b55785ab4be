/*
 * Decides hop by hop whether a redirect is followed. follow_redirect takes the state by value and
 * returns an updated copy. It refuses when the hop count is used up, when the target does not
 * parse or is not http or https, or when the request would step from https down to http.
 * same_origin compares the parsed scheme, host and effective port.
 */
#include "net/redirect_policy.hpp"

#include "url/url.hpp"

namespace sayloom::net {
namespace {

int effective_port(const url::Url& u) {
  if (u.port) return *u.port;
  if (u.scheme == "https") return 443;
  if (u.scheme == "http") return 80;
  return -1;
}

}  // namespace

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(std::string_view a, std::string_view b) {
  Result<url::Url> ua = url::parse(a);
  Result<url::Url> ub = url::parse(b);
  if (!ua || !ub) return false;
  return ua->scheme == ub->scheme && ua->host == ub->host &&
         effective_port(*ua) == effective_port(*ub);
}

Result<RedirectState> follow_redirect(RedirectState state, int status, std::string_view target) {
  if (state.hops >= kMaxRedirects) return Error("too many redirects");
  Result<url::Url> parsed = url::parse(target);
  if (!parsed) return Error("redirect to an invalid URL");
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Error("redirect to a URL that is not http or https refused");
  }
  if (state.https_seen && parsed->scheme == "http")
    return Error("redirect from https to http refused");
  if (parsed->scheme == "https") state.https_seen = true;
  // Compared with first_url, not with the previous hop, and never set back to true.
  if (!same_origin(state.first_url, target)) state.bearer_allowed = false;
  if (status == 303 ||
      ((status == 301 || status == 302) && state.method == Request::Method::Post)) {
    state.method = Request::Method::Get;
    state.has_body = false;
  }
  ++state.hops;
  return state;
}

}  // namespace sayloom::net
