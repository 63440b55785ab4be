// The sign-in token in the desktop's credential store: the program's only
// account credential. There is no copy of it anywhere else (not in memory
// between calls, not in config.json, not in the log): every user reads it
// afresh with read_token().
//
// Entry: service "Sayloom", user "app-jwt". A token may take at most 1280
// UTF-16 code units (2560 bytes as UTF-16, the size limit the program keeps
// for its credential on every platform); a longer one is refused here, before
// the store is touched.
//
// Errors (outermost message, what the account commands pass to the page):
//   read_token   "open credential store" (context) or "read token: <store message>"
//   save_token   "open credential store" or "save token" (context)
//   delete_token "open credential store" or "delete token: <store message>"
//
// Threads: any thread; each call is a blocking call into the store (at most
// its time bound, see platform/credentials.hpp): seconds for read_token and
// delete_token, minutes for save_token, which may wait for the person to
// answer the keyring's unlock prompt (so never save on the main thread). No
// lock is taken: a read that races with a save sees the old or the new token.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/credentials.hpp"

namespace sayloom::auth {

inline constexpr std::string_view kCredentialService = "Sayloom";
inline constexpr std::string_view kCredentialUser = "app-jwt";
inline constexpr std::size_t kMaxTokenUtf16Units = 1280;

class TokenStore {
 public:
  explicit TokenStore(platform::Credentials& credentials) : credentials_(credentials) {}

  // The stored token, or nullopt when nobody is signed in.
  Result<std::optional<std::string>> read_token() const;
  // Stores `token`, replacing any earlier one; on failure the earlier one stays.
  Result<void> save_token(std::string_view token) const;
  // Removes the token; no token stored counts as success.
  Result<void> delete_token() const;

 private:
  platform::Credentials& credentials_;
};

}  // namespace sayloom::auth
