// `Credentials` on the freedesktop Secret Service (GNOME Keyring, KWallet,
// KeePassXC...) through libsecret. An entry is the item whose attributes
// "service" and "user" equal the entry's names; it is stored in the default
// collection with the label "<user>.<service>".
//
// Every call runs on a helper thread of its own and the caller waits at most
// a time bound: a keyring that asks for an unlock prompt nobody answers, or a
// session bus without a Secret Service that lets activation hang, gives an
// error after that time instead of hanging the caller forever. The abandoned
// call is cancelled (which takes its prompt off the screen) and its thread
// left to finish on its own.
//
// Reads and removals wait at most `time_bound` (10 s by default): their
// callers are commands and jobs that must answer. A write waits at most
// `write_time_bound` (5 minutes by default): it is a sign-in, and a locked
// keyring, or one without a default collection yet, shows its unlock or
// create prompt, which a person needs time to answer. Call write off the
// main thread.
//
// Threads: any thread; no locks are held while waiting.
#pragma once

#include <chrono>

#include "platform/credentials.hpp"

namespace sayloom::platform::linux_secret {

class SecretServiceCredentials final : public Credentials {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeBound{10'000};
  static constexpr std::chrono::milliseconds kDefaultWriteTimeBound{5 * 60'000};

  explicit SecretServiceCredentials(std::chrono::milliseconds time_bound = kDefaultTimeBound,
                                    std::chrono::milliseconds write_time_bound = kDefaultWriteTimeBound);

  Result<void> open(std::string_view service, std::string_view user) override;
  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override;
  Result<void> write(std::string_view service, std::string_view user,
                     std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;

 private:
  std::chrono::milliseconds time_bound_;
  std::chrono::milliseconds write_time_bound_;
};

}  // namespace sayloom::platform::linux_secret
