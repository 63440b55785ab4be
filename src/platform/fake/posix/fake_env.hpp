// In-memory `Environment` for tests.
//
//   FakeEnvironment env{{"HOME", "/home/u"}};
//   env.set("XDG_CONFIG_HOME", "/cfg");
//   env.set("HOME", std::string("\xff"));   // not valid UTF-8: var() answers nullopt
//
// Threads: every method is safe from any thread (one internal mutex).
#pragma once

#include "platform/env.hpp"

#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace sayloom::platform::fake {

class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment() = default;
  FakeEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars);

  std::optional<std::string> var(std::string_view name) const override;
  std::optional<std::string> account_home_dir() const override;

  // Sets a variable to raw bytes (which need not be valid UTF-8).
  void set(std::string name, std::string value);
  void unset(const std::string& name);
  void set_account_home_dir(std::optional<std::string> dir);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> vars_;
  std::optional<std::string> account_home_;
};

}  // namespace sayloom::platform::fake
