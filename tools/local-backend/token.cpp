/*
 * Mints and checks the backend's HS256 sign-in tokens with libsodium's HMAC-SHA256 under the
 * signer's key. `mint` and `verify` both pass the same text, the two encoded parts joined by a
 * dot, through `sign`, so a token verifies only when its first two parts are byte for byte what
 * was signed. `verify` checks the signature before it decodes or parses anything else.
 */
#include "token.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace sayloom::local_backend {

// Returns the raw 32-byte MAC as a binary string; callers base64url-encode it.
std::string TokenSigner::sign(std::string_view signing_input) const {
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(signing_input.data()),
                         signing_input.size(), key_.data());
  return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

std::string TokenSigner::mint(std::string_view email, std::int64_t issued_at_unix) const {
  const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  nlohmann::json payload = nlohmann::json::object();
  payload["email"] = std::string(email);
  payload["iat"] = issued_at_unix;
  payload["iss"] = "sayloom-local-backend";
  // The signing input is the encoded text itself, so checking must sign the received parts as they
  // stand, not re-serialised JSON.
  std::string input = base64url_encode(header.dump()) + "." + base64url_encode(payload.dump());
  std::string signature = base64url_encode(sign(input));
  return input + "." + signature;
}

Result<std::string> TokenSigner::verify(std::string_view token) const {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return Error("token is not a JSON Web Token");
  // Exactly two dots are required: "a.b.c" passes, while "a.b" or "a.b.c.d" fail.
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return Error("token is not a JSON Web Token");

  auto given = base64url_decode(token.substr(second + 1));
  // The length check comes first because crypto_verify_32 reads exactly 32 bytes from both
  // buffers.
  if (!given.ok() || given->size() != crypto_auth_hmacsha256_BYTES)
    return Error("token signature is malformed");
  const std::string expected = sign(token.substr(0, second));
  if (crypto_verify_32(reinterpret_cast<const unsigned char*>(expected.data()),
                       reinterpret_cast<const unsigned char*>(given->data())) != 0)
    return Error("token signature does not match");

  // The signature holds: the parts are ours, but read them carefully anyway.
  auto header_text = base64url_decode(token.substr(0, first));
  auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!header_text.ok() || !payload_text.ok()) return Error("token is malformed");
  const auto header = nlohmann::json::parse(*header_text, nullptr, false);
  const auto payload = nlohmann::json::parse(*payload_text, nullptr, false);
  // Unparseable JSON or a header that is not an object yields end(), so it fails the same way as a
  // missing or non-string alg.
  const auto alg = header.is_object() ? header.find("alg") : header.end();
  if (alg == header.end() || !alg->is_string() || *alg != "HS256")
    return Error("token algorithm is not HS256");
  if (!payload.is_object() || !payload.contains("email") || !payload["email"].is_string())
    return Error("token has no e-mail");
  return payload["email"].get<std::string>();
}

}  // namespace sayloom::local_backend
