// Small text helpers for the web side: HTML escaping, URL encoding and the
// reading of HTML form bodies.
//
// Threads: pure functions, any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace sayloom::local_backend {

std::string html_escape(std::string_view text);
// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~).
std::string url_encode(std::string_view text);
// application/x-www-form-urlencoded: "+" is a blank, %XX a byte; the last of
// repeated names wins. Malformed escapes are kept as they stand.
std::map<std::string, std::string> parse_form(std::string_view body);

}  // namespace sayloom::local_backend
