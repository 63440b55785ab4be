// libFuzzer target: texts through the URL parser, the form-urlencoded query
// reader and the log redaction of sign-in links; and the same text as the
// host of a backend address (the host path: international names brought to
// ASCII, IPv4 and IPv6 forms, forbidden characters).
// Properties: never crashes; a parsed URL's normalised text parses again to
// the same text; a special URL's host is ASCII, and parsing it again as a
// host gives it back unchanged; the redacted text, read the way the sign-in
// handler reads a link, carries no token but "<redacted>" (or an empty one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/redact.hpp"
#include "url/url.hpp"

namespace {

using namespace sayloom;

// A parsed URL's normalised text parses to itself.
void check_round_trip(const url::Url& parsed) {
  const std::string href = parsed.href();
  auto again = url::parse(href);
  if (!again.ok() || again->href() != href) std::abort();
}

// A special URL's host is plain ASCII and already in its final form.
void check_special_host(const url::Url& parsed) {
  if (!parsed.is_special() || !parsed.host || parsed.host->empty()) return;
  for (char c : *parsed.host) {
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  auto again = url::parse("http://" + *parsed.host + "/");
  if (!again.ok() || again->host != parsed.host) std::abort();
}

void check_as_backend_host(std::string_view text) {
  for (const char* prefix : {"http://", "https://me:pw@"}) {
    std::string address = prefix;
    address += text;
    address += ":8080/base/api/v1/me?x=1";
    auto parsed = url::parse(address);
    if (!parsed.ok()) continue;
    check_round_trip(*parsed);
    check_special_host(*parsed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)url::parse_form_urlencoded(text);
  const std::string redacted = auth::redact_token(text);
  check_as_backend_host(text);

  auto parsed = url::parse(text);
  if (!parsed.ok()) return 0;
  check_round_trip(*parsed);
  check_special_host(*parsed);

  auto shown = url::parse(redacted);
  if (!shown.ok()) return 0;
  for (const auto& [name, value] : url::parse_form_urlencoded(shown->query.value_or(""))) {
    if (name == "token" && !value.empty() && value != "<redacted>") std::abort();
  }
  return 0;
}
