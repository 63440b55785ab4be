/*
 * Implements an in-memory environment: a map from variable names to raw byte strings, plus an
 * optional account home directory, both under one mutex. Values are stored exactly as given, and
 * var filters out any value that is not valid UTF-8.
 */
#include "platform/fake/posix/fake_env.hpp"

#include "core/utf8.hpp"

namespace sayloom::platform::fake {

FakeEnvironment::FakeEnvironment(
    std::initializer_list<std::pair<const std::string, std::string>> vars)
    : vars_(vars.begin(), vars.end()) {}

std::optional<std::string> FakeEnvironment::var(std::string_view name) const {
  std::lock_guard lock(mutex_);
  // The map's transparent comparator lets the string_view be looked up without building a string.
  const auto it = vars_.find(name);
  // A variable that is set to invalid UTF-8 reads the same as an unset one.
  if (it == vars_.end() || !is_valid_utf8(it->second)) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeEnvironment::account_home_dir() const {
  std::lock_guard lock(mutex_);
  return account_home_;
}

void FakeEnvironment::set(std::string name, std::string value) {
  std::lock_guard lock(mutex_);
  vars_[std::move(name)] = std::move(value);
}

void FakeEnvironment::unset(const std::string& name) {
  std::lock_guard lock(mutex_);
  vars_.erase(name);
}

void FakeEnvironment::set_account_home_dir(std::optional<std::string> dir) {
  std::lock_guard lock(mutex_);
  account_home_ = std::move(dir);
}

}  // namespace sayloom::platform::fake
