/*
 * Makes text fit to paste. without_control_chars walks it code point by code point, and
 * for_terminal cuts a trailing line break.
 */
#include "paste/safe_text.hpp"

#include "core/utf8.hpp"

namespace sayloom::paste {

bool is_dropped_control(char32_t c) {
  if (c == U'\t' || c == U'\n') return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

SafeText without_control_chars(std::string_view text) {
  SafeText out;
  out.text.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = decode_utf8_at(text, pos);
    // Only a CR not followed by LF becomes LF. In "a\r\nb" the CR is dropped and counted, and the
    // LF is kept on the next round, giving "a\nb".
    if (c == U'\r' && (pos >= text.size() || text[pos] != '\n')) {
      out.text.push_back('\n');  // a lone CR (old Mac line ends) still breaks the line
    } else if (is_dropped_control(c)) {
      ++out.dropped;
    } else if (c == kReplacementChar) {
      append_utf8(out.text, c);  // an invalid sequence, or U+FFFD itself
    } else {
      out.text.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string_view for_terminal(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n')) --end;
  // For "ls \n\t", end stops after "ls", the first LF is at index 3, and "ls " is returned.
  const std::size_t line_feed = text.find('\n', end);
  return line_feed == std::string_view::npos ? text : text.substr(0, line_feed);
}

}  // namespace sayloom::paste
