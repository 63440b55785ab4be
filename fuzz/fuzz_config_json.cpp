// libFuzzer target: config.json text through the settings reader.
// Properties: never crashes; a record that reads back is written and read
// again to the same record; the same text handed over as an already parsed
// value reads without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sayloom::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto config = config_from_json(text);
  if (config.ok()) {
    auto pretty = config_to_pretty_json(*config);
    if (pretty.ok()) {
      auto again = config_from_json(*pretty);
      if (!again.ok() || !(*again == *config)) std::abort();
    }
    (void)config_to_json(*config);
  }

  auto parsed =
      nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) {
    (void)config_from_value(parsed);
    (void)config_from_command_arg(parsed);
  }
  return 0;
}
