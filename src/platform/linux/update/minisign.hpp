// minisign signatures (Ed25519, libsodium): the public key, the .minisig
// file and their check.
//
//   Result<PublicKey> key = parse_public_key(base64_of_key_file_text);
//   Result<Signature> sig = parse_signature(base64_of_minisig_file_text);
//   Result<void> good = verify_file(*key, *sig, path);
//
// Key file: an "untrusted comment: ..." line, then the base64 of "Ed", the
// 8-byte key id and the 32-byte Ed25519 key (a bare key line is accepted
// too). Signature file: an "untrusted comment: ..." line; the base64 of the
// algorithm ("ED": the signature covers the BLAKE2b-512 hash of the file;
// "Ed": legacy, it covers the file itself), the key id and the 64-byte
// signature; a "trusted comment: ..." line; the base64 of the global
// signature, which covers the signature bytes followed by the trusted
// comment. A file is good only when the key ids match and both signatures
// hold.
//
// Threads: pure functions, any thread, no locks (libsodium is initialised
// once, thread-safely).
#pragma once

#include "core/error.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sayloom::platform::linux_update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false: legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const KeyId& id);

// From the key file's text, or from the base64 of that text (the form of the
// build setting).
Result<PublicKey> parse_public_key_text(std::string_view text);
Result<PublicKey> parse_public_key(std::string_view base64_of_text);

// From the .minisig file's text, or from the base64 of that text (the form
// of the feed).
Result<Signature> parse_signature_text(std::string_view text);
Result<Signature> parse_signature(std::string_view base64_of_text);

// Checks `message` (or the file at `path`, read in pieces for "ED").
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view message);
Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path);

}  // namespace sayloom::platform::linux_update
