// The account status the pages show, derived from the stored token alone
// (the backend is not asked).
//
//   signed_in      a token is stored (any text, the empty one included)
//   email          the "email" string of the token's payload (the second
//                  dot-separated piece, base64url without padding, a JSON
//                  object); none when any of that does not hold
//   token_preview  the token when it has at most 8 bytes, else its first 8
//                  bytes and "…"; none when signed out
//
// Threads: auth_status makes one blocking credential-store read on the
// calling thread; the rest are pure functions. No locks.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "auth/token_store.hpp"
#include "core/error.hpp"

namespace sayloom::auth {

struct AuthStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> token_preview;
  friend bool operator==(const AuthStatus&, const AuthStatus&) = default;
};

// The status for a stored token (nullopt: signed out).
AuthStatus status_for_token(const std::optional<std::string>& token);
// read_token's error is returned unchanged.
Result<AuthStatus> auth_status(const TokenStore& tokens);

std::optional<std::string> email_from_token(std::string_view token);
std::string token_preview(std::string_view token);

// {"signed_in":..,"email":..|null,"token_preview":..|null}
nlohmann::ordered_json auth_status_value(const AuthStatus& status);
Result<std::string> auth_status_json(const AuthStatus& status);

// RFC 4648 section 5 (URL- and filename-safe alphabet), no padding: "=" or a
// character outside the alphabet, a length that leaves a lone character, or
// non-zero unused bits in the last character fail.
std::optional<std::string> decode_base64url_unpadded(std::string_view text);

}  // namespace sayloom::auth
