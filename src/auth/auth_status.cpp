/*
 * Derives the account status from the token text alone. status_for_token turns an optional token
 * into the signed-in flag, an e-mail taken from the token's second dot-separated piece, and a
 * short preview. auth_status supplies the token from a single token-store read. auth_status_value
 * and auth_status_json then render the status as an ordered JSON object, with null for each part
 * that is absent.
 */
#include "auth/auth_status.hpp"

#include "core/base64url.hpp"
#include "core/utf8.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"

namespace sayloom::auth {
namespace {

constexpr std::size_t kPreviewBytes = 8;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

}  // namespace

// Collapses the decoder's error into nullopt, so callers only learn that the text did not decode,
// not why.
std::optional<std::string> decode_base64url_unpadded(std::string_view text) {
  Result<std::string> bytes = base64url_decode(text);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> email_from_token(std::string_view token) {
  std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(first + 1);
  // Without a second dot, rest.find gives npos and substr takes everything after the first dot as
  // the payload, so "a.b" decodes "b".
  std::string_view payload = rest.substr(0, rest.find('.'));
  std::optional<std::string> bytes = decode_base64url_unpadded(payload);
  if (!bytes) return std::nullopt;
  Result<json::Value> value = json::parse(*bytes);
  if (!value) return std::nullopt;
  const json::Value::Object* object = value->if_object();
  if (object == nullptr) return std::nullopt;
  std::optional<std::string> email;
  for (const json::Member& m : *object) {
    if (m.key != "email") continue;
    // A repeated key: the last one counts, as with any JSON object reader
    // that keeps one value per key.
    const std::string* s = m.value.if_string();
    // A later "email" whose value is not a string clears an earlier one, so
    // {"email":"x","email":1} yields none.
    email = s != nullptr ? std::optional<std::string>(*s) : std::nullopt;
  }
  return email;
}

std::string token_preview(std::string_view token) {
  // Tokens of up to eight bytes are shown whole, without an ellipsis.
  if (token.size() <= kPreviewBytes) return utf8_lossy(token);
  // Cut at a character boundary at or before the eighth byte, so the preview
  // stays text.
  std::size_t cut = kPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
  // Example: a three-byte character starting at byte 7 puts a continuation byte at index 8, so cut
  // steps back to 7 and the preview keeps bytes 0 to 6 before the ellipsis.
  return utf8_lossy(token.substr(0, cut)) + std::string(kEllipsis);
}

AuthStatus status_for_token(const std::optional<std::string>& token) {
  // The default AuthStatus is signed out, with no e-mail and no preview.
  if (!token) return AuthStatus{};
  // Any stored token counts as signed in, even one with no readable e-mail.
  return AuthStatus{true, email_from_token(*token), token_preview(*token)};
}

Result<AuthStatus> auth_status(const TokenStore& tokens) {
  Result<std::optional<std::string>> token = tokens.read_token();
  if (!token) return std::move(token).error();
  return status_for_token(*token);
}

nlohmann::ordered_json auth_status_value(const AuthStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json keeps the keys in insertion order: signed_in, email, token_preview.
  out["signed_in"] = status.signed_in;
  out["email"] =
      status.email ? nlohmann::ordered_json(*status.email) : nlohmann::ordered_json(nullptr);
  out["token_preview"] = status.token_preview ? nlohmann::ordered_json(*status.token_preview)
                                              : nlohmann::ordered_json(nullptr);
  return out;
}

Result<std::string> auth_status_json(const AuthStatus& status) {
  return json::to_compact(auth_status_value(status));
}

}  // namespace sayloom::auth
