// Host parsing and percent-encoding for the URL parser.
#include <fmt/format.h>
#include <idn2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/debug.hpp"
#include "core/utf8.hpp"
#include "url/detail.hpp"
#include "url/url.hpp"

namespace sayloom::url::detail {
namespace {

// Bytes below space or above '~' form the C0 control percent-encode set; this includes DEL and
// every byte of a multi-byte UTF-8 sequence.
bool is_c0_or_above_tilde(unsigned char b) { return b < 0x20 || b > 0x7E; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only called on characters already accepted by is_ascii_hex or is_ascii_digit; anything else
// would fall into the upper-case branch.
unsigned hex_value(char c) {
  if (is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// These characters end or split a host in URL syntax, and an opaque host may not contain any of
// them.
bool is_forbidden_host_byte(unsigned char b) {
  switch (b) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains are stricter than opaque hosts: they also reject the remaining C0 controls, '%' and DEL.
// This runs after percent-decoding, so a '%' here came from "%25" or was a lone percent sign.
bool is_forbidden_domain_byte(unsigned char b) {
  return is_forbidden_host_byte(b) || b < 0x20 || b == '%' || b == 0x7F;
}

// Always returns at least one part: "" gives [""], "a." gives ["a", ""] and "a..b" gives ["a", "",
// "b"]. Callers rely on back() existing.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above this limit are all equally out of range; capping keeps the
// arithmetic free of overflow for arbitrarily long digit strings.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// Parses one dotted part by the IPv4 rules: a "0x" or "0X" prefix means hex, any other leading
// zero means octal, and anything else is decimal. An empty rest after the prefix is zero, so "0x"
// gives 0 while "" fails. Examples: "0x7f" gives 127, "010" gives 8, and "09" fails because 9 is
// not an octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
      if (digit >= radix) return std::nullopt;
    }
    value = value * radix + digit;
    // Once capped, the value stays at the cap whatever digits follow, so parse_ipv4 still rejects
    // it as out of range.
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  // A single trailing dot is ignored, so "1.2.3.4." counts, but an empty domain is not a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // The last label also counts when it parses as hex or octal. So "example.0x1" is sent to
  // parse_ipv4 and fails there instead of being kept as a domain.
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  // As in ends_in_a_number, one trailing dot is dropped before the parts are counted.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error("invalid IPv4 address: too many parts");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = parse_ipv4_number(part);
    // An empty inner part, such as the middle of "1..2", also fails here.
    if (!n) return Error("invalid IPv4 address: a part is not a number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error("invalid IPv4 address: a part is out of range");
  }
  // Each leading part is one byte, and the last part fills all remaining bytes. With n parts the
  // last must be below 256^(5−n): 2^32 for one part, 2^24 for two, 256 for four.
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return Error("invalid IPv4 address: a part is out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

// Reads up to eight 16-bit pieces. `compress` records the piece index where "::" stood, and the
// pieces read after it are moved to the end once the text is consumed.
Result<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };
  const Error invalid("invalid IPv6 address");

  // A leading colon must be part of "::". Example "::1": compress is 1, the "1" lands in piece 1
  // and is later moved to piece 7.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      // Reached after the colon that ended the previous piece was consumed, so this colon is the
      // second of a "::"; a second "::" in one address is rejected.
      if (compress) return invalid;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read. A fifth leaves the loop on a hex digit, which the checks
    // below reject.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    // A dot after the digits means this piece starts an embedded IPv4 address. The digits are
    // reread as decimal from their start, and the four numbers fill two pieces, so piece may be at
    // most 6.
    if (at(p) == '.') {
      if (length == 0) return invalid;
      p -= length;
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return invalid;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return invalid;
          } else {
            *v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return invalid;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A colon after a piece must be followed by more text, so "1:" alone is invalid.
      if (at(p) == -1) return invalid;
    } else if (at(p) != -1) {
      return invalid;
    }
    if (piece == 8) return invalid;
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after the gap to the end, last first. Example "1::2": pieces are
  // [1,0,2,…] with compress 2 and piece 3. One swap moves the 2 to index 7, giving
  // [1,0,0,0,0,0,0,2].
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::", exactly eight pieces are required.
    return invalid;
  }

  // Serialise: the first longest run (at least two) of zero pieces becomes "::".
  std::optional<std::size_t> best;
  // Starting at 1 means a single zero piece is never compressed, so "1:0:2:3:4:5:6:7" prints in
  // full.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // Zeros right after the start of the compressed run belong to the run; the first non-zero
    // piece ends it.
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (best && *best == i) {
      // At index 0 both colons are written here; elsewhere the previous piece already wrote one.
      // Example: [1,0,0,0,0,0,0,2] prints "[1::2]", and [1,0,…,0] prints "[1::]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// A domain needs UTS #46 processing when it holds non-ASCII text (a label
// to convert to punycode, or a character that maps to ASCII such as a
// full-width letter or the ideographic full stop) or a label that claims to be
// punycode already ("xn--" in any case), which is checked.
bool needs_idna(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  for (std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && equals_ignore_ascii_case(label.substr(0, 4), "xn--")) return true;
  }
  return false;
}

// Only ASCII bytes are checked; non-ASCII bytes are left to the IDNA conversion.
std::optional<Error> forbidden_domain_byte(std::string_view domain) {
  for (char c : domain) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80 && is_forbidden_domain_byte(b)) {
      return Error(fmt::format("invalid domain character {}", debug_quote_char(b)));
    }
  }
  return std::nullopt;
}

// UTS #46 ToASCII, non-transitional (as web browsers do): mapping (case
// folding, full-width forms, full-stop variants), NFC, validity of each
// label, punycode. `domain` is valid UTF-8 without NUL bytes.
Result<std::string> domain_to_ascii(const std::string& domain) {
  char* out = nullptr;
  // idn2 needs a NUL-terminated string, hence the std::string parameter. `out` comes from the
  // library and is released with idn2_free on both paths.
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) {
    idn2_free(out);
    return Error(fmt::format("invalid international domain name: {}", idn2_strerror(rc)));
  }
  std::string ascii(out);
  idn2_free(out);
  // The converted result must be pure ASCII before it is used as a host.
  for (char c : ascii) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return Error("invalid international domain name: not converted to ASCII");
    }
  }
  return ascii;
}

// Hosts of non-special schemes are kept almost as written. Forbidden characters fail, and only
// control and non-ASCII bytes are percent-encoded. There is no lower-casing, no IDNA and no IPv4
// parsing.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
      return Error(fmt::format("invalid host character {}",
                               debug_quote_char(static_cast<unsigned char>(c))));
    }
  }
  std::string out;
  append_percent_encoded(out, input, in_c0_control_set);
  return out;
}

}  // namespace

bool in_c0_control_set(unsigned char b) { return is_c0_or_above_tilde(b); }

bool in_fragment_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}

bool in_query_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}

bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }

bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}

bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= ']') || b == '|';
}

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  // Example: byte 0xE9 becomes "%E9"; a multi-byte character is encoded byte by byte.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (set(b)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
}

Result<std::string> parse_host(std::string_view input, bool special) {
  // Brackets select IPv6 for every scheme. A "[" without a closing "]" fails, and both brackets
  // are stripped before parsing.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']')
      return Error("invalid IPv6 address: missing \"]\"");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) return parse_opaque_host(input);
  // Only special schemes reject an empty host here; an opaque host may be empty.
  if (input.empty()) return Error("empty host");

  // Percent-escapes are decoded first, so "%41.com" and "A.com" give the same result. Invalid
  // UTF-8 produced by the decoding is repaired by utf8_lossy instead of failing.
  std::string domain = utf8_lossy(percent_decode(input));
  // ASCII characters that no domain may hold are refused first, in the
  // text as written (the conversion below leaves them as they are).
  if (std::optional<Error> bad = forbidden_domain_byte(domain)) return std::move(*bad);
  std::string ascii;
  if (needs_idna(domain)) {
    Result<std::string> converted = domain_to_ascii(domain);
    if (!converted) return std::move(converted).error();
    // A mapped character can give one (a full-width solidus gives "/").
    if (std::optional<Error> bad = forbidden_domain_byte(*converted)) return std::move(*bad);
    ascii = std::move(*converted);
  } else {
    // Pure ASCII without an "xn--" label skips idn2 and is only lower-cased.
    ascii = ascii_lowercase(domain);
  }
  // The number check runs on the final ASCII form, so digits produced by the IDNA mapping still
  // lead to an IPv4 address.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

}  // namespace sayloom::url::detail
