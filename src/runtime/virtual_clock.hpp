// Virtual time for tests: time stands still until the test moves it.
//
//   VirtualClock clock;
//   Runtime rt(2, clock);
//   rt.spawn("debounce", ...);              // the task sleeps 400 ms
//   ASSERT_TRUE(clock.wait_for_sleepers(1)); // wait until it is really asleep
//   clock.advance(std::chrono::milliseconds(399));  // not yet
//   clock.advance(std::chrono::milliseconds(1));    // wakes it
//
// advance/advance_to first set now() to the new time, then wake every sleeper
// whose deadline is at or before it, in deadline order (ties in the order they
// went to sleep). Waking posts the task to its executor (or unparks a blocked
// thread) - with several workers the woken tasks may then run concurrently.
// A task that wakes and sleeps again counts as a new sleeper, so tests step
// through time with wait_for_sleepers + advance.
//
// Threads: every function may be called from any thread. Locks: one internal
// mutex, never held while tasks are woken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "runtime/clock.hpp"
#include "runtime/detail/waiter.hpp"

namespace sayloom::rt {

class VirtualClock final : public Clock {
 public:
  // Starts at a fixed, arbitrary point far from the steady clock's epoch.
  VirtualClock();
  explicit VirtualClock(TimePoint start);
  ~VirtualClock() override;

  TimePoint now() const override;
  Task<void> sleep_until(TimePoint deadline) override;
  void sleep_blocking_until(TimePoint deadline) override;

  void advance(Duration d);
  void advance_to(TimePoint t);  // a time before now() is ignored (time never goes back)

  // Number of tasks and threads currently asleep on this clock.
  std::size_t sleepers() const;
  // Earliest pending deadline, if anyone sleeps.
  std::optional<TimePoint> next_deadline() const;
  // Blocks the calling (test) thread until at least `n` sleepers are pending.
  // Returns false if that did not happen within `real_limit` of real time (a
  // safety net against a hanging test, not a timing assertion).
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds real_limit = std::chrono::seconds(60));

 private:
  using SleepWaiter = detail::Waiter<std::monostate>;
  using Key = std::pair<TimePoint, std::uint64_t>;  // deadline, arrival order

  // Registers a sleeper, or returns null when the deadline has passed.
  std::shared_ptr<SleepWaiter> enqueue(TimePoint deadline);
  bool remove(const Key& key);

  mutable std::mutex mutex_;
  std::condition_variable sleepers_changed_;
  TimePoint now_;
  std::uint64_t next_seq_ = 0;
  std::map<Key, std::shared_ptr<SleepWaiter>> sleepers_;
};

}  // namespace sayloom::rt
