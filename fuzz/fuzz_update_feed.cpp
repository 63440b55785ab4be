// libFuzzer target: texts through the update feed reader, the semantic
// version parser and the minisign key and signature parsers.
// Properties: never crashes; a version that parses compares equal to itself
// and the feed's version always parses; a parsed signature is checked
// against a fixed key without crashing and never holds for this input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/update/minisign.hpp"
#include "platform/linux/update/semver.hpp"
#include "platform/linux/update/update_feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sayloom::platform::linux_update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto feed = parse_feed(text, "linux-x86_64");
  if (feed.ok() && !parse_semver(feed->version).ok()) std::abort();
  (void)check_fetch_url(text);

  auto version = parse_semver(text);
  if (version.ok() && compare(*version, *version) != 0) std::abort();

  (void)parse_public_key(text);
  (void)parse_public_key_text(text);
  auto from_base64 = parse_signature(text);
  auto signature = parse_signature_text(text);
  if (signature.ok()) {
    PublicKey key;  // all zero: no signature can hold
    key.key_id = signature->key_id;
    if (verify(key, *signature, text).ok()) std::abort();
  }
  if (from_base64.ok()) (void)verify(PublicKey{}, *from_base64, text);
  return 0;
}
