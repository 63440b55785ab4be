/*
 * Decodes UTF-8 one code point at a time with decode_utf8_at. The validating, counting,
 * UTF-8-to-UTF-16, lossy and trimming functions all build on it, so each treats an invalid
 * sequence the same way: one U+FFFD per maximal invalid subpart. append_utf8 is the matching
 * encoder, and the UTF-16 paths join or split surrogate pairs around these two. The ASCII case
 * helpers work byte by byte and leave every byte above 0x7F untouched.
 */
#include "core/utf8.hpp"

#include <fmt/format.h>

namespace sayloom {

namespace {

// A continuation byte has the bit pattern 10xxxxxx.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bounds of the second byte of a sequence started by `lead` (Unicode table 3-7).
void second_byte_range(unsigned char lead, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  // Outside these bounds, E0 would start an overlong three-byte form, ED a surrogate, F0 an
  // overlong four-byte form and F4 a value past U+10FFFF.
  if (lead == 0xE0) lo = 0xA0;
  if (lead == 0xED) hi = 0x9F;
  if (lead == 0xF0) lo = 0x90;
  if (lead == 0xF4) hi = 0x8F;
}

}  // namespace

char32_t decode_utf8_at(std::string_view bytes, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int need = 0;
  char32_t cp = 0;
  // C0 and C1 are left out because they could only start overlong two-byte forms. F5 to FF and
  // stray continuation bytes fall to the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
  } else {
    // A byte that cannot start a sequence is one invalid subpart on its own.
    ++pos;
    return kReplacementChar;
  }
  unsigned char lo = 0;
  unsigned char hi = 0;
  second_byte_range(lead, lo, hi);
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= bytes.size()) {
      pos = i;
      return kReplacementChar;
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    const bool fits = k == 0 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!fits) {
      // Example: E2 82 followed by 'A' gives one U+FFFD for the two bytes and leaves pos on 'A',
      // so the next call decodes 'A' normally.
      pos = i;  // the maximal subpart ends before this byte
      return kReplacementChar;
    }
    // Example: E2 82 AC starts with cp = 0x2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = decode_utf8_at(bytes, pos);
    // A real U+FFFD in the input is three bytes EF BF BD.
    if (cp == kReplacementChar && pos - start != 3) return false;
    // F0 90 80 followed by an ASCII byte also gives U+FFFD over exactly three bytes, so the bytes
    // must be compared as well.
    if (cp == kReplacementChar && bytes.substr(start, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Each invalid subpart counts as one character, as in the decoded text.
  for (std::size_t pos = 0; pos < text.size(); ++n) decode_utf8_at(text, pos);
  return n;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();) n += decode_utf8_at(text, pos) > 0xFFFF ? 2 : 1;
  return n;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // No code point yields more UTF-16 units than the bytes it was decoded from (four bytes give at
  // most two units), so this reservation is never outgrown.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8_at(text, pos);
    if (c > 0xFFFF) {
      const char32_t v = c - 0x10000;
      // Example: U+1F600 gives v = 0xF600, so the units are D83D and DE00.
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

namespace {

// Decodes UTF-16; an unpaired surrogate calls on_unpaired(index) which
// returns false to stop.
template <typename OnUnpaired>
bool decode_utf16(std::u16string_view text, std::string& out, OnUnpaired on_unpaired) {
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high surrogate pairs only when a low surrogate follows right after it; a high surrogate at
    // the end or before anything else counts as unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                         (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      append_utf8(out, c);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (!on_unpaired(i)) return false;
      // Reached only when the callback allows going on, as the lossy form's does.
      append_utf8(out, kReplacementChar);
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

}  // namespace

Result<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  std::size_t bad = 0;
  // Records the index of the first unpaired surrogate and stops there, so the error names only
  // that one.
  if (!decode_utf16(text, out, [&](std::size_t i) {
        bad = i;
        return false;
      })) {
    return Error::format("invalid utf-16: lone surrogate found at index {}", bad);
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  decode_utf16(text, out, [](std::size_t) { return true; });
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, decode_utf8_at(bytes, pos));
  return out;
}

std::string into_utf8_lossy(std::string&& bytes) {
  // Valid input is moved out as it is; only invalid input is rebuilt.
  if (is_valid_utf8(bytes)) return std::move(bytes);
  return utf8_lossy(std::string_view(bytes));
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // Decodes into a copy of pos, so pos stays at the start of the first non-white character.
    if (!is_unicode_whitespace(decode_utf8_at(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Walk forwards (UTF-8 cannot be decoded backwards safely when invalid) and
  // remember where the last non-space character ended.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8_at(text, pos);
    // end follows the close of each non-white character, so trailing white space and an all-white
    // text both fall away. For "a" followed by U+00A0, end stays at 1.
    if (!is_unicode_whitespace(c)) end = pos;
  }
  return text.substr(0, end);
}

// Trimming the start first leaves trim_end less text to walk.
std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    // Bytes of multi-byte UTF-8 are all at or above 0x80, so the result stays valid whenever the
    // input was.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace sayloom
