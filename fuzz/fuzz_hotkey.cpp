// libFuzzer target: hotkey texts through the hotkey parser.
// Properties: never crashes; a parsed hotkey has a key from the list, no
// Meta bit and id = modifiers << 16 | key; the dictation parse agrees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hotkey/hotkey_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sayloom::hotkey;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = parse_hotkey(text);
  auto dictation = parse_dictation_hotkey(text);
  if (parsed.ok() != dictation.ok()) std::abort();
  if (!parsed.ok()) {
    if (parsed.error().message() != dictation.error().message()) std::abort();
    return 0;
  }
  const auto& h = *parsed;
  constexpr std::uint32_t kAllowed = kModAlt | kModControl | kModShift | kModSuper;
  if (h.key >= kKeyCount || (h.modifiers & ~kAllowed) != 0) std::abort();
  if (h.id != ((h.modifiers << 16) | h.key) || !(h == *dictation)) std::abort();
  if (hold_key.load() != push_to_talk_key(h.key)) std::abort();
  return 0;
}
