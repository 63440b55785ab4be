/*
 * Tells whether a hotkey is one of the four combinations the program sends itself. It parses each
 * fixed text with parse_hotkey and compares ids, which encode both the modifiers and the key.
 */
#include "hotkey/sent_keys.hpp"

#include <array>

namespace sayloom::hotkey {

std::optional<std::string_view> key_the_program_sends(const ParsedHotkey& hotkey) {
  static constexpr std::array<std::string_view, 4> kSent = {"Ctrl+C", "Ctrl+V", "Shift+Insert", "Ctrl+Shift+V"};
  for (std::string_view sent : kSent) {
    Result<ParsedHotkey> parsed = parse_hotkey(sent);
    if (parsed && parsed->id == hotkey.id) return sent;
  }
  return std::nullopt;
}

// A text that does not parse counts as no sent key, so the caller gets none rather than an error.
std::optional<std::string_view> key_the_program_sends(std::string_view text) {
  Result<ParsedHotkey> parsed = parse_hotkey(text);
  if (!parsed) return std::nullopt;
  return key_the_program_sends(*parsed);
}

}  // namespace sayloom::hotkey
