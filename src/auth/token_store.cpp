/*
 * Wraps the platform credential store around one fixed entry. Every call first opens the entry and
 * then reads, writes or removes it, labelling each failure so the outermost message names the step
 * that failed.
 */
#include "auth/token_store.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace sayloom::auth {
namespace {

Result<void> open_entry(platform::Credentials& credentials) {
  Result<void> opened = credentials.open(kCredentialService, kCredentialUser);
  // The context wraps the store's error, so the open failure is what the caller sees first.
  if (!opened) return std::move(opened).error().context("open credential store");
  return {};
}

}  // namespace

Result<std::optional<std::string>> TokenStore::read_token() const {
  // Each operation opens the entry again; no handle is kept between calls.
  if (Result<void> opened = open_entry(credentials_); !opened) return std::move(opened).error();
  Result<std::optional<std::string>> token = credentials_.read(kCredentialService, kCredentialUser);
  // This builds a new Error that carries only the store's message text, behind a "read token:"
  // prefix.
  if (!token) return Error(fmt::format("read token: {}", token.error().message()));
  return token;
}

Result<void> TokenStore::save_token(std::string_view token) const {
  if (Result<void> opened = open_entry(credentials_); !opened) return opened;
  // The limit is counted in UTF-16 code units, not bytes. For example, 1281 ASCII characters give
  // 1281 units, which are refused with "2562 bytes … at most 2560".
  const std::size_t units = utf16_length(token);
  if (units > kMaxTokenUtf16Units) {
    return Error(fmt::format(
                     "the token takes {} bytes as UTF-16; the credential store holds at most {}",
                     units * 2, kMaxTokenUtf16Units * 2))
        .context("save token");
  }
  Result<void> written = credentials_.write(kCredentialService, kCredentialUser, token);
  if (!written) return std::move(written).error().context("save token");
  return {};
}

Result<void> TokenStore::delete_token() const {
  if (Result<void> opened = open_entry(credentials_); !opened) return opened;
  // The bool from remove is not inspected, so removing an absent entry succeeds.
  Result<bool> removed = credentials_.remove(kCredentialService, kCredentialUser);
  if (!removed) return Error(fmt::format("delete token: {}", removed.error().message()));
  return {};
}

}  // namespace sayloom::auth
