#include "core/debug.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace sayloom {

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kEscapedRanges[] = {
#include "core/unicode_escape_table.inc"
};

bool needs_unicode_escape(char32_t c) {
  // The table must be sorted by first and free of overlaps: upper_bound finds the first range
  // starting after c, so only the range before it can contain c.
  const auto it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), c,
                                   [](char32_t v, const CodeRange& r) { return v < r.first; });
  if (it == std::begin(kEscapedRanges)) return false;
  return c <= std::prev(it)->last;
}

// Escapes one character; `quote` is the quote character that needs a backslash.
void append_escaped(std::string& out, char32_t c, char32_t quote) {
  switch (c) {
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\0': out += "\\0"; return;
    case U'\\': out += "\\\\"; return;
    default: break;
  }
  // Only the given quote is escaped, so debug_quote leaves ' alone and debug_quote_char leaves "
  // alone.
  if (c == quote) {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (needs_unicode_escape(c)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return;
  }
  append_utf8(out, c);
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // The loop relies on decode_utf8_at moving pos past the bytes it consumed.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = decode_utf8_at(text, pos);
    // Tells a replacement character spelled out in the input as three bytes from the one
    // decode_utf8_at returns for bytes that are not UTF-8.
    const bool real_replacement = pos - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD";
    if (c == kReplacementChar && !real_replacement) {
      // Bytes that are not UTF-8 are shown one by one.
      for (std::size_t i = start; i < pos; ++i) {
        // e.g. a lone 0xFF byte prints as \xff.
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      }
      continue;
    }
    append_escaped(out, c, U'"');
  }
  out += '"';
  return out;
}

std::string debug_quote_char(char32_t c) {
  std::string out = "'";
  append_escaped(out, c, U'\'');
  out += '\'';
  return out;
}

std::string debug_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = fmt::format("{}", value);
  // 1.0 formats as "1" and gains ".0"; "0.5" or "1e+20" already read as floating point and stay as
  // they are.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

}  // namespace sayloom
