// UTF-8 text helpers: validation, UTF-16 conversion and length, Unicode
// white-space trimming, ASCII case folding.
//
// Texts are std::string / std::string_view holding UTF-8 bytes. Functions
// that decode replace each invalid sequence by U+FFFD (one per maximal
// invalid subpart, as the Unicode standard recommends) unless said otherwise.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sayloom {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes the code point at `bytes[pos]` and advances `pos` past it; an
// invalid sequence yields U+FFFD and advances past its maximal subpart.
// Precondition: pos < bytes.size().
char32_t decode_utf8_at(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 encoding of `c` (a surrogate or value above U+10FFFF is
// written as U+FFFD).
void append_utf8(std::string& out, char32_t c);

// Number of code points (a U+FFFD counts once per invalid subpart).
std::size_t char_count(std::string_view text);

// Number of UTF-16 code units the text takes (2 for code points above U+FFFF).
std::size_t utf16_length(std::string_view text);

std::u16string utf8_to_utf16(std::string_view text);
// Fails on an unpaired surrogate.
Result<std::string> utf16_to_utf8(std::u16string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The same, taking the bytes over: valid UTF-8 comes back as it is, without
// a copy (a reply body of any size is held once).
std::string into_utf8_lossy(std::string&& bytes);

// The Unicode White_Space property (U+0009-000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_whitespace(char32_t c);

// The text without leading and/or trailing Unicode white space. The view
// points into `text`.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// 'A'-'Z' mapped to 'a'-'z'; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);
std::string ascii_uppercase(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace sayloom
