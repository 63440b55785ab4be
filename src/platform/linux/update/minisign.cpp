/*
 * Parses minisign public keys and signatures and verifies data against them with libsodium. The
 * configured key and the feed's signature arrive as base64 of the minisign text files;
 * parse_public_key and parse_signature decode that text, split it into lines and copy the binary
 * fields into fixed arrays. verify and verify_file check the Ed25519 signature over either the
 * data itself (legacy "Ed") or its 64-byte BLAKE2b hash ("ED"), then the global signature over the
 * signature plus the trusted comment, so a changed comment fails verification. libsodium is
 * initialised on the first verification.
 */
#include "platform/linux/update/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace sayloom::platform::linux_update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// A legacy signature covers the whole file, which is then read into memory.
constexpr std::uintmax_t kMaxLegacyFileBytes = 512ull * 1024 * 1024;

// The function-local static runs sodium_init once even with concurrent callers; a negative result
// makes every later verification fail too.
Result<void> sodium_ready() {
  static const int status = sodium_init();
  if (status < 0) return Error("libsodium could not be initialised");
  return {};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text, const char* ignore = nullptr) {
  // An upper bound on the decoded size plus slack: 56 characters give 56/4*3+3 = 45 bytes for a
  // 42-byte key.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Fails unless libsodium consumed the whole text, so trailing characters are rejected instead of
  // ignored; `ignore` lists characters skipped inside the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a text file ("\n" or "\r\n"), without a last empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" yields "a" and "b", while "a\n\n" yields "a" and "": only the text after the final
  // newline is dropped when empty.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

Result<std::string> decode_text(std::string_view base64, std::string_view what) {
  // Line breaks are skipped inside the base64, so a wrapped value still decodes.
  auto bytes = from_base64(trim(base64), "\r\n");
  if (!bytes) return Error(fmt::format("the {} is not valid base64", what));
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// Prints the 8 id bytes from last to first as uppercase hex, e.g. bytes 01..08 give
// 0807060504030201, the id read as a little-endian number.
std::string key_id_text(const KeyId& id) {
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

Result<PublicKey> parse_public_key_text(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  std::string_view key_line;
  // Accepts a bare key line, or an untrusted comment followed by the key line; any further lines
  // are ignored.
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() >= 2 && lines[0].starts_with(kUntrusted)) {
    key_line = lines[1];
  } else {
    return Error("the public key is not a minisign key file");
  }
  auto bytes = from_base64(trim(key_line));
  // 42 bytes: 2 algorithm bytes, 8 key-id bytes, 32 key bytes.
  if (!bytes || bytes->size() != 42) return Error("the public key line is not a minisign key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return Error("the public key is not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_public_key(std::string_view base64_of_text) {
  // Gives whitespace-only input its own message, distinct from malformed input.
  if (trim(base64_of_text).empty()) return Error("no update public key is configured");
  Result<std::string> text = decode_text(base64_of_text, "public key");
  if (!text) return std::move(text).error();
  return parse_public_key_text(*text);
}

Result<Signature> parse_signature_text(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  // Four lines are required: untrusted comment, signature, trusted comment, global signature;
  // extra lines are ignored.
  if (lines.size() < 4) return Error("the signature is incomplete");
  if (!lines[0].starts_with(kUntrusted)) return Error("the signature does not start with an untrusted comment");
  auto sig = from_base64(trim(lines[1]));
  // 74 bytes: 2 algorithm bytes, 8 key-id bytes, 64 signature bytes. "ED" marks a signature over
  // the BLAKE2b hash, "Ed" one over the raw data.
  if (!sig || sig->size() != 74) return Error("the signature line is not a minisign signature");
  Signature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else {
    return Error("the signature uses an unknown algorithm");
  }
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  if (!lines[2].starts_with(kTrusted)) return Error("the signature has no trusted comment");
  // Everything after the prefix, kept byte for byte because the global signature covers exactly
  // these bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = from_base64(trim(lines[3]));
  if (!global || global->size() != 64) return Error("the trusted comment's signature is malformed");
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

Result<Signature> parse_signature(std::string_view base64_of_text) {
  Result<std::string> text = decode_text(base64_of_text, "signature");
  if (!text) return std::move(text).error();
  return parse_signature_text(*text);
}

namespace {

// The signature over `signed_bytes` (the file's hash or, legacy, the file),
// then the global signature over the trusted comment.
Result<void> check(const PublicKey& key, const Signature& sig, const std::uint8_t* signed_bytes,
                   std::size_t length) {
  // A key-id mismatch is reported with both ids before any signature is computed.
  if (sig.key_id != key.key_id) {
    return Error(fmt::format("the signature was made with another key: key id {} instead of {}",
                             key_id_text(sig.key_id), key_id_text(key.key_id)));
  }
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes, length, key.key.data()) != 0) {
    return Error("the signature does not match the file");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment text.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return Error("the trusted comment's signature does not match");
  }
  return {};
}

}  // namespace

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  if (auto ready = sodium_ready(); !ready) return ready;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  if (!signature.prehashed) return check(key, signature, bytes, message.size());
  // Unkeyed 64-byte BLAKE2b, the digest that the "ED" form signs.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
  return check(key, signature, hash.data(), hash.size());
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path) {
  if (auto ready = sodium_ready(); !ready) return ready;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::from_errno(errno, fmt::format("cannot read {}", path.string()));
  // Legacy signatures cover the raw file, so the file is read whole, capped at kMaxLegacyFileBytes
  // (512 MiB).
  if (!signature.prehashed) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return Error::from_code(ec, fmt::format("cannot read {}", path.string()));
    if (size > kMaxLegacyFileBytes) return Error("the file is too large for a legacy signature");
    std::string whole(static_cast<std::size_t>(size), '\0');
    if (!in.read(whole.data(), static_cast<std::streamsize>(whole.size())))
      return Error(fmt::format("cannot read {}", path.string()));
    return verify(key, signature, whole);
  }
  crypto_generichash_state state;
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  std::vector<char> buffer(64 * 1024);
  // Reads until end of file; the last partial chunk still counts through gcount. eof and fail end
  // the loop normally, and only bad() marks a read error.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = in.gcount();
    if (got > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                static_cast<std::size_t>(got));
    }
  }
  if (in.bad()) return Error(fmt::format("cannot read {}", path.string()));
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check(key, signature, hash.data(), hash.size());
}

}  // namespace sayloom::platform::linux_update
