// Credential store: one secret text per (service, user) entry in the
// desktop's password store.
//
// Real implementation: src/platform/linux/secret/ (the Secret Service through
// libsecret; every call is bounded in time, a locked or absent store gives an
// error instead of a hang). Test implementation: src/platform/fake/credentials/.
//
// Threads: implementations are safe to call from any thread. Each call is a
// blocking operation on the calling thread; no lock of the caller may be
// held across it. Reads and removals are short (the real one waits at most
// its time bound of seconds). A write may wait for a person: a locked store,
// or one that must first create its collection, asks for a password, and the
// real one then waits minutes for the answer. Never write from the main
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace sayloom::platform {

class Credentials {
 public:
  virtual ~Credentials() = default;

  // Checks that an entry for (service, user) can be addressed at all (for
  // instance that neither name is empty). Nothing is read or written.
  virtual Result<void> open(std::string_view service, std::string_view user) = 0;

  // The stored secret, or nullopt when the entry holds none. A secret that
  // is not valid text is an error.
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view user) = 0;

  // Stores `secret`, replacing any earlier one.
  virtual Result<void> write(std::string_view service, std::string_view user,
                             std::string_view secret) = 0;

  // Removes the secret; true when one was removed, false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view user) = 0;

 protected:
  Credentials() = default;
  Credentials(const Credentials&) = default;
  Credentials& operator=(const Credentials&) = default;
};

}  // namespace sayloom::platform
