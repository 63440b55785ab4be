/*
 * Hides sign-in tokens in text headed for the log. hide_encoded_token_pairs rewrites each query
 * pair whose name decodes to "token", and redact_token then cuts everything after the first
 * literal "token=". redact_args applies redact_token to each item of a list.
 */
#include "auth/redact.hpp"

#include "url/url.hpp"

namespace sayloom::auth {
namespace {

constexpr std::string_view kTokenKey = "token=";
constexpr std::string_view kRedacted = "<redacted>";

// The URL parser drops tabs and line breaks anywhere in its input, so they
// cannot hide a name from it either.
std::string without_tabs_and_newlines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Step 1: hides the value of every query pair whose decoded name is "token".
std::string hide_encoded_token_pairs(std::string_view text) {
  // Text the URL parser rejects skips this step and is left only to the literal search in
  // redact_token.
  if (!url::parse(text).ok()) return std::string(text);
  const std::size_t query_start = text.find('?');
  if (query_start == std::string_view::npos) return std::string(text);
  // The query ends at the first '#' after the '?', or at the end of the text.
  std::size_t query_end = text.find('#', query_start);
  if (query_end == std::string_view::npos) query_end = text.size();

  std::string out(text.substr(0, query_start + 1));
  std::size_t pos = query_start + 1;
  // Using <= lets a trailing or empty piece count as a pair. For "a?x&", pos 2 yields "x" and an
  // '&', then pos 4 yields an empty pair and the loop stops at pos 5.
  while (pos <= query_end) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos || amp > query_end) amp = query_end;
    std::string_view pair = text.substr(pos, amp - pos);
    const std::size_t eq = pair.find('=');
    const std::string_view raw_name = pair.substr(0, eq);
    // Only the name is decoded, after dropping tabs and line breaks, so "%74oken" and "to\tken"
    // both decode to "token".
    auto decoded = url::parse_form_urlencoded(without_tabs_and_newlines(raw_name));
    // A pair without '=' is never treated as a token, and neither is a name that decodes to more
    // than one pair.
    const bool is_token =
        eq != std::string_view::npos && decoded.size() == 1 && decoded[0].first == "token";
    if (is_token) {
      // The name is kept as written and only the value is replaced.
      out += raw_name;
      out += '=';
      out += kRedacted;
    } else {
      out += pair;
    }
    if (amp < query_end) out += '&';
    pos = amp + 1;
  }
  // The '#' and the fragment are copied unchanged.
  out += text.substr(query_end);
  return out;
}

}  // namespace

std::string redact_token(std::string_view text) {
  std::string hidden = hide_encoded_token_pairs(text);
  const std::size_t at = hidden.find(kTokenKey);
  if (at == std::string::npos) return hidden;
  // Later pairs and the fragment are dropped too: "a?token=x&b=1#f" becomes "a?token=<redacted>".
  return hidden.substr(0, at) + std::string(kTokenKey) + std::string(kRedacted);
}

std::vector<std::string> redact_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& arg : args) out.push_back(redact_token(arg));
  return out;
}

}  // namespace sayloom::auth
