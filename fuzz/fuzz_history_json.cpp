// libFuzzer target: history.json text through the history reader.
// Properties: never crashes; readable entries are written in the pretty form
// and read back unchanged; any text through the RFC 3339 reader, and what it
// accepts formats and reads back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/history.hpp"
#include "config/rfc3339.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sayloom::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto entries = history_from_json(text);
  if (entries.ok()) {
    auto pretty = history_to_pretty_json(*entries);
    if (pretty.ok()) {
      auto again = history_from_json(*pretty);
      if (!again.ok() || !(*again == *entries)) std::abort();
    }
  }

  auto date = parse_rfc3339(text);
  if (date.ok()) {
    auto back = parse_rfc3339(format_rfc3339(*date));
    if (!back.ok() || !(*back == *date)) std::abort();
  }
  return 0;
}
