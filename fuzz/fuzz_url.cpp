// libFuzzer target: texts through the URL parser, the form-urlencoded query
// reader and the log redaction of sign-in links.
// Properties: never crashes; a parsed URL's normalised text parses again to
// the same text; the redacted text, read the way the sign-in handler reads a
// link, carries no token but "<redacted>" (or an empty one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/redact.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sayloom;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)url::parse_form_urlencoded(text);
  const std::string redacted = auth::redact_token(text);

  auto parsed = url::parse(text);
  if (!parsed.ok()) return 0;
  const std::string href = parsed->href();
  auto again = url::parse(href);
  if (!again.ok() || again->href() != href) std::abort();

  auto shown = url::parse(redacted);
  if (!shown.ok()) return 0;
  for (const auto& [name, value] : url::parse_form_urlencoded(shown->query.value_or(""))) {
    if (name == "token" && !value.empty() && value != "<redacted>") std::abort();
  }
  return 0;
}
