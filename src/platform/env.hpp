// Environment seam: process environment variables and the account's home
// folder, so tests can run with a fake environment
// (src/platform/fake/posix/fake_env.hpp) and the product with the real one
// (src/platform/linux/posix/posix_env.hpp).
//
// Threads: implementations are safe to call from any thread; the real one
// only reads the environment (nothing in the program sets variables after
// start-up).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sayloom::platform {

class Environment {
 public:
  virtual ~Environment() = default;

  // The value of a variable; nullopt when it is absent or when its value is
  // not valid UTF-8 (a value that is not valid Unicode counts as absent).
  virtual std::optional<std::string> var(std::string_view name) const = 0;

  // The home folder recorded for the current user in the account database
  // (used when $HOME is missing); nullopt when unknown or not valid UTF-8.
  virtual std::optional<std::string> account_home_dir() const = 0;

 protected:
  Environment() = default;
  Environment(const Environment&) = default;
  Environment& operator=(const Environment&) = default;
};

}  // namespace sayloom::platform
