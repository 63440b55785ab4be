// The real `Environment`: getenv and the passwd database.
//
// Threads: any thread; reads the environment only (getenv is safe as long as
// nobody calls setenv, which the program never does after start-up).
#pragma once

#include "platform/env.hpp"

namespace sayloom::platform {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> var(std::string_view name) const override;
  std::optional<std::string> account_home_dir() const override;
};

}  // namespace sayloom::platform
