#include "token.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace sayloom::local_backend {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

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
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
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
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if ((acc & ((1u << bits) - 1)) != 0) return Error("bad base64url trailing bits");
  return out;
}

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
  std::string input = base64url_encode(header.dump()) + "." + base64url_encode(payload.dump());
  std::string signature = base64url_encode(sign(input));
  return input + "." + signature;
}

Result<std::string> TokenSigner::verify(std::string_view token) const {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return Error("token is not a JSON Web Token");
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return Error("token is not a JSON Web Token");

  auto given = base64url_decode(token.substr(second + 1));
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
  const auto alg = header.is_object() ? header.find("alg") : header.end();
  if (alg == header.end() || !alg->is_string() || *alg != "HS256")
    return Error("token algorithm is not HS256");
  if (!payload.is_object() || !payload.contains("email") || !payload["email"].is_string())
    return Error("token has no e-mail");
  return payload["email"].get<std::string>();
}

}  // namespace sayloom::local_backend
