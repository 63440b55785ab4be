// Absolute URLs, parsed and written out the way web browsers do (the WHATWG
// URL Standard's basic URL parser without a base URL), and the
// application/x-www-form-urlencoded reading of a query.
//
// What the program needs is the custom-scheme sign-in link
// ("sayloom://auth?token=...&email=..."): a scheme that is not one of the
// special web schemes, so its host is kept as written (percent-encoded, not
// lower-cased) and its path is a list of segments. The special schemes
// (http, https, ws, wss, ftp, file) are parsed too, with their default ports,
// backslashes, dot segments and IPv4/IPv6 hosts. Their domains are brought to
// ASCII the way browsers do it (UTS #46, non-transitional, by libidn2):
// "http://Bücher。Example/" becomes "http://xn--bcher-kva.example/"; a label
// that is not a valid international name, or an "xn--" label that is not valid
// punycode, is refused ("invalid international domain name: ..."). Unlike
// browsers, a label that starts or ends with a hyphen or has "--" in third
// and fourth place is refused when the domain needs converting, and so is a
// converted name longer than DNS allows.
//
// Threads: pure functions on values, any thread, no locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace sayloom::url {

struct Url {
  // Lower-case ASCII, without the ":".
  std::string scheme;
  // Percent-encoded.
  std::string username;
  std::string password;
  // Serialised host: a domain, "1.2.3.4", "[::1]", an opaque host as written
  // (percent-encoded), or the empty text. nullopt: the URL has no host.
  std::optional<std::string> host;
  // nullopt also when the port equals the scheme's default port.
  std::optional<std::uint16_t> port;
  // Path segments (percent-encoded) of a hierarchical URL.
  std::vector<std::string> path;
  // The path of a URL like "mailto:x" or "sayloom:auth" (no "//" after the
  // scheme): one opaque text; `path` is then empty.
  std::optional<std::string> opaque_path;
  // Percent-encoded, without the leading "?" / "#".
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  // The normalised text of the URL (the standard's URL serializer).
  std::string href() const;
  // "/a/b" for a hierarchical path, the opaque path as it is otherwise.
  std::string pathname() const;
};

// Parses `input` as an absolute URL. Leading and trailing C0 controls and
// blanks are dropped and tabs and line breaks removed, as in a browser; bytes
// that are not valid UTF-8 count as U+FFFD. The error names the problem
// ("relative URL without a base", "invalid port number", ...).
Result<Url> parse(std::string_view input);

// Percent-decoding: "%" and two hex digits become that byte, everything else
// stays as it is (also a "%" without two hex digits).
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded parsing: pairs split at "&" (empty ones
// skipped), name and value split at the first "=", "+" read as a blank, then
// percent-decoded and read as UTF-8 with invalid sequences replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace sayloom::url
