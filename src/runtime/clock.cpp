/*
 * Gives real monotonic time: task sleeps wait on an Asio timer, and blocking sleeps park a plain
 * thread but abort on runtime workers.
 */
#include "runtime/clock.hpp"

#include <asio/steady_timer.hpp>
#include <thread>

#include "runtime/thread_role.hpp"

namespace sayloom::rt {

TimePoint RealClock::now() const { return SteadyClock::now(); }

Task<void> RealClock::sleep_until(TimePoint deadline) {
  // The timer is bound to the awaiting task's own executor, so the task resumes there.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

void RealClock::sleep_blocking_until(TimePoint deadline) {
  forbid_blocking_on_worker("Clock::sleep_blocking");
  std::this_thread::sleep_until(deadline);
}

}  // namespace sayloom::rt
