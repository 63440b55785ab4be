/*
 * A manually driven clock whose sleepers sit in a map ordered by deadline and then by enqueue
 * sequence. Time moves only through advance or advance_to, which wake every sleeper whose deadline
 * has been reached. Each sleeper's canceller removes its own entry, and the condition variable
 * signals every change to the set so that tests can wait for tasks to reach a sleep.
 */
#include "runtime/virtual_clock.hpp"

#include <limits>
#include <vector>

#include "runtime/thread_role.hpp"

namespace sayloom::rt {

VirtualClock::VirtualClock() : VirtualClock(TimePoint{} + std::chrono::hours(1000)) {}

VirtualClock::VirtualClock(TimePoint start) : now_(start) {}

VirtualClock::~VirtualClock() {
  // Sleepers still pending belong to tasks that nobody will wake; dropping
  // them (outside the lock) destroys those tasks.
  std::map<Key, std::shared_ptr<SleepWaiter>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(sleepers_);
  }
}

TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::shared_ptr<VirtualClock::SleepWaiter> VirtualClock::enqueue(TimePoint deadline) {
  std::lock_guard lock(mutex_);
  // A deadline at or before now_ gets no waiter, so the sleep returns at once. The sequence number
  // keeps keys unique when deadlines are equal.
  if (deadline <= now_) return nullptr;
  const Key key{deadline, next_seq_++};
  auto waiter =
      std::make_shared<SleepWaiter>([this, key](const SleepWaiter*) { return remove(key); });
  sleepers_.emplace(key, waiter);
  sleepers_changed_.notify_all();
  return waiter;
}

bool VirtualClock::remove(const Key& key) {
  // Declared before the lock guard, so the waiter is destroyed after the lock is released.
  std::shared_ptr<SleepWaiter> removed;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = sleepers_.find(key);
  // Not found means advance_to has already taken this sleeper.
  if (it == sleepers_.end()) return false;
  removed = std::move(it->second);
  sleepers_.erase(it);
  sleepers_changed_.notify_all();
  return true;
}

Task<void> VirtualClock::sleep_until(TimePoint deadline) {
  auto waiter = enqueue(deadline);
  if (!waiter) co_return;
  co_await SleepWaiter::wait(std::move(waiter));
}

void VirtualClock::sleep_blocking_until(TimePoint deadline) {
  forbid_blocking_on_worker("Clock::sleep_blocking");
  auto waiter = enqueue(deadline);
  if (waiter) waiter->wait_blocking();
}

void VirtualClock::advance(Duration d) { advance_to(now() + d); }

void VirtualClock::advance_to(TimePoint t) {
  std::vector<std::shared_ptr<SleepWaiter>> due;
  {
    std::lock_guard lock(mutex_);
    // Time never moves backward. Using the maximum sequence makes upper_bound take every sleeper
    // whose deadline is at or before now_, and those sleepers are completed only after the lock is
    // released.
    if (t > now_) now_ = t;
    auto end = sleepers_.upper_bound(Key{now_, std::numeric_limits<std::uint64_t>::max()});
    for (auto it = sleepers_.begin(); it != end; ++it) due.push_back(std::move(it->second));
    sleepers_.erase(sleepers_.begin(), end);
    if (!due.empty()) sleepers_changed_.notify_all();
  }
  for (auto& waiter : due) waiter->complete(std::monostate{});
}

std::size_t VirtualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

std::optional<TimePoint> VirtualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (sleepers_.empty()) return std::nullopt;
  return sleepers_.begin()->first.first;
}

bool VirtualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_limit) {
  std::unique_lock lock(mutex_);
  return sleepers_changed_.wait_for(lock, real_limit, [&] { return sleepers_.size() >= n; });
}

}  // namespace sayloom::rt
