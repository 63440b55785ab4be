// `Credentials` on the freedesktop Secret Service (GNOME Keyring, KWallet,
// KeePassXC...) through libsecret. An entry is the item whose attributes
// "service" and "user" equal the entry's names; it is stored in the default
// collection with the label "<user>.<service>".
//
// Every call runs on a helper thread of its own and the caller waits at most
// `time_bound`: a keyring that asks for an unlock prompt nobody answers, or a
// session bus without a Secret Service that lets activation hang, gives an
// error after that time instead of freezing the caller (the main thread, for
// the sign-in link). The abandoned call is cancelled and its thread left to
// finish on its own.
//
// Threads: any thread; no locks are held while waiting.
#pragma once

#include <chrono>

#include "platform/credentials.hpp"

namespace sayloom::platform::linux_secret {

class SecretServiceCredentials final : public Credentials {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeBound{10'000};

  explicit SecretServiceCredentials(std::chrono::milliseconds time_bound = kDefaultTimeBound);

  Result<void> open(std::string_view service, std::string_view user) override;
  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override;
  Result<void> write(std::string_view service, std::string_view user,
                     std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;

 private:
  std::chrono::milliseconds time_bound_;
};

}  // namespace sayloom::platform::linux_secret
