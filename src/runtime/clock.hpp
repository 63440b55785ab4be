// The time seam. Every timer of the program goes through a Clock, so tests can
// run debounces and time-outs in virtual time (see virtual_clock.hpp).
//
//   co_await clock.sleep(std::chrono::milliseconds(400));   // in a task
//   clock.sleep_blocking(std::chrono::milliseconds(50));    // on a plain thread
//
// Cancellation: a task sleep honours Asio terminal cancellation (with_timeout,
// Runtime shutdown) and then throws asio::system_error(operation_aborted).
//
// Threads: every function may be called from any thread; sleep*/sleep_until
// from tasks on any executor, sleep_blocking* only from plain threads (never
// a runtime worker: it aborts there, see thread_role.hpp). RealClock takes no
// locks; VirtualClock takes its own internal lock briefly.
#pragma once

#include "runtime/task.hpp"

namespace sayloom::rt {

class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;

  // Suspends the calling task until now() >= deadline; resumes it on its own
  // executor. A deadline already reached completes at once.
  virtual Task<void> sleep_until(TimePoint deadline) = 0;
  Task<void> sleep(Duration d) { return sleep_until(now() + d); }

  // Parks the calling plain thread until now() >= deadline.
  virtual void sleep_blocking_until(TimePoint deadline) = 0;
  void sleep_blocking(Duration d) { sleep_blocking_until(now() + d); }
};

// Real monotonic time: std::chrono::steady_clock and asio::steady_timer.
class RealClock final : public Clock {
 public:
  TimePoint now() const override;
  Task<void> sleep_until(TimePoint deadline) override;
  void sleep_blocking_until(TimePoint deadline) override;
};

}  // namespace sayloom::rt
