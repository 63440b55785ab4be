/*
 * Encodes and decodes unpadded base64url by streaming bits through a 32-bit accumulator, six bits
 * per character and eight per byte.
 */
#include "core/base64url.hpp"

#include <cstdint>

namespace sayloom {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of the kAlphabet positions; -1 marks any other character, '=' included.
int alphabet_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    // Unsigned shifts let old high bits fall off; only the fewer than 14 unemitted low bits
    // matter.
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  // "M" (0x4D) gives 'T' from its top six bits, then 'Q' from the last two bits padded with zeros.
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  // A lone final character carries six bits, short of a whole byte.
  if (text.size() % 4 == 1) return Error("bad base64url length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = alphabet_index(c);
    if (v < 0) return Error("bad base64url character");
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // e.g. "TR": after 12 bits one byte 'M' is emitted and bits 0001 remain, which the
      // trailing-bits check refuses; "TQ" leaves 0000 and decodes.
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over must be zero (canonical encoding).
  if ((acc & ((1u << bits) - 1)) != 0) return Error("bad base64url trailing bits");
  return out;
}

}  // namespace sayloom
