/*
 * Implements the in-memory credential store. Each operation takes the one mutex, then records the
 * call and applies any failure set for its Op through check, and only after that touches the map
 * from (service, user) to secret. set_secret and secret reach the map directly without recording,
 * and calls and count inspect the log.
 */
#include "platform/fake/credentials/fake_credentials.hpp"

namespace sayloom::platform::fake {

// Called with mutex_ held. The call is logged before the failure test, so failed calls also show
// up in calls() and count().
Result<void> FakeCredentials::check(Op op, std::string_view service, std::string_view user) {
  calls_.push_back(Call{op, std::string(service), std::string(user)});
  auto it = failures_.find(op);
  if (it != failures_.end()) return Error(it->second);
  return {};
}

Result<void> FakeCredentials::open(std::string_view service, std::string_view user) {
  std::lock_guard lock(mutex_);
  Result<void> r = check(Op::Open, service, user);
  if (!r) return r;
  // Empty names are tested only after a scripted Open failure has been ruled out, and by then the
  // call is already logged.
  if (service.empty() || user.empty()) return Error("empty service or user name");
  return {};
}

Result<std::optional<std::string>> FakeCredentials::read(std::string_view service,
                                                         std::string_view user) {
  std::lock_guard lock(mutex_);
  Result<void> r = check(Op::Read, service, user);
  if (!r) return std::move(r).error();
  auto it = secrets_.find({std::string(service), std::string(user)});
  // A missing entry is success with an empty optional, not an error.
  if (it == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> FakeCredentials::write(std::string_view service, std::string_view user,
                                    std::string_view secret) {
  std::lock_guard lock(mutex_);
  Result<void> r = check(Op::Write, service, user);
  if (!r) return r;
  // Replaces any secret already stored for the pair.
  secrets_[{std::string(service), std::string(user)}] = std::string(secret);
  return {};
}

Result<bool> FakeCredentials::remove(std::string_view service, std::string_view user) {
  std::lock_guard lock(mutex_);
  Result<void> r = check(Op::Remove, service, user);
  if (!r) return std::move(r).error();
  // True only when an entry existed; removing a missing one succeeds with false.
  return secrets_.erase({std::string(service), std::string(user)}) > 0;
}

void FakeCredentials::set_secret(std::string service, std::string user, std::string secret) {
  std::lock_guard lock(mutex_);
  secrets_[{std::move(service), std::move(user)}] = std::move(secret);
}

std::optional<std::string> FakeCredentials::secret(const std::string& service,
                                                   const std::string& user) const {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find({service, user});
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

void FakeCredentials::set_failure(Op op, std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  if (message) {
    failures_[op] = std::move(*message);
  } else {
    failures_.erase(op);
  }
}

std::vector<FakeCredentials::Call> FakeCredentials::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeCredentials::count(Op op) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Call& c : calls_) n += c.op == op ? 1 : 0;
  return n;
}

}  // namespace sayloom::platform::fake
