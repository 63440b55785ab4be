// In-memory `Credentials` for tests: records every call and can be told to
// fail any operation with a given message.
//
//   FakeCredentials store;
//   store.set_failure(FakeCredentials::Op::Write, "access denied");
//   store.set_secret("Sayloom", "app-jwt", "tok");
//
// Threads: every method is safe from any thread (one internal mutex).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials.hpp"

namespace sayloom::platform::fake {

class FakeCredentials final : public Credentials {
 public:
  enum class Op { Open, Read, Write, Remove };
  struct Call {
    Op op;
    std::string service;
    std::string user;
  };

  Result<void> open(std::string_view service, std::string_view user) override;
  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override;
  Result<void> write(std::string_view service, std::string_view user,
                     std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;

  // Direct access to the stored secrets (not recorded as calls).
  void set_secret(std::string service, std::string user, std::string secret);
  std::optional<std::string> secret(const std::string& service, const std::string& user) const;

  // Every later call of `op` fails with `message` until cleared with nullopt.
  void set_failure(Op op, std::optional<std::string> message);

  std::vector<Call> calls() const;
  std::size_t count(Op op) const;

 private:
  Result<void> check(Op op, std::string_view service, std::string_view user);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
  std::map<Op, std::string> failures_;
  std::vector<Call> calls_;
};

}  // namespace sayloom::platform::fake
