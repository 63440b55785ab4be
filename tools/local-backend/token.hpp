// Sign-in tokens of the local backend: JSON Web Tokens (HS256) whose payload
// carries the account's e-mail address, signed with a key that only this
// machine's backend holds.
//
// Threads: `TokenSigner` is immutable after construction; every method may be
// called from any thread at the same time. No locks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base64url.hpp"
#include "core/error.hpp"

namespace sayloom::local_backend {

inline constexpr std::size_t kTokenKeyBytes = 32;
using TokenKey = std::array<unsigned char, kTokenKeyBytes>;

// The pieces of a token are base64url without padding.
using ::sayloom::base64url_decode;
using ::sayloom::base64url_encode;

class TokenSigner {
 public:
  explicit TokenSigner(const TokenKey& key) : key_(key) {}

  // header.payload.signature with {"alg":"HS256","typ":"JWT"} and a payload
  // {"email":…,"iat":…,"iss":"sayloom-local-backend"}.
  std::string mint(std::string_view email, std::int64_t issued_at_unix) const;

  // The e-mail address of a token signed with this key. Fails (with a short
  // reason that never repeats the token) on anything else.
  Result<std::string> verify(std::string_view token) const;

 private:
  std::string sign(std::string_view signing_input) const;
  TokenKey key_;
};

}  // namespace sayloom::local_backend
