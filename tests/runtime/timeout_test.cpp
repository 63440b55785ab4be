/*
 * Tests with_timeout on a two-worker Runtime driven by a VirtualClock, so limits pass only when
 * the test advances the clock. Given a task and a limit, with_timeout gives an optional of the
 * task's result, which is empty when the limit passes first. The form that takes a clock and a
 * void task gives a bool. The tests check the boundary of the limit, that the timer stops when the
 * task finishes in time, and that exceptions pass through. They also check that a cancelled inner
 * task is gone, leaving no waiter behind, before the caller resumes.
 */
#include "runtime/timeout.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "runtime/rt.hpp"
#include "test_support.hpp"

namespace sayloom::rt {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ready;

class WithTimeout : public ::testing::Test {
 protected:
  VirtualClock clock;
  // Declared after clock, so it is built after the clock and destroyed before it.
  Runtime runtime{2, clock};
};

TEST_F(WithTimeout, GivesUpWhenTheLimitPassesAndTheReceiverStaysUsable) {
  auto [tx, rx] = oneshot<int>();
  std::promise<std::optional<Result<int>>> first;
  auto first_result = first.get_future();
  runtime.spawn(
      "finalize wait",
      [](OneshotReceiver<int>& r, std::promise<std::optional<Result<int>>> p) -> Task<void> {
        p.set_value(co_await with_timeout(r.recv(), 5s));
      }(rx, std::move(first)));

  // Waits until the timer is registered; advancing earlier could happen before the sleep exists.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4999ms);
  EXPECT_EQ(first_result.wait_for(0s), std::future_status::timeout);
  // 4999 ms plus this 1 ms reaches exactly 5 s, the point where the limit fires.
  clock.advance(1ms);
  ASSERT_TRUE(ready(first_result));
  // An empty optional means the limit passed before recv finished.
  EXPECT_FALSE(first_result.get().has_value());

  // The cancelled receive left no waiter behind: a later value still arrives.
  ASSERT_TRUE(tx.send(9).ok());
  auto later = runtime.block_on(rx.recv());
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(*later, 9);
}

TEST_F(WithTimeout, ReturnsTheValueAndStopsTheTimerWhenInTime) {
  auto [tx, rx] = oneshot<int>();
  std::promise<std::optional<Result<int>>> got;
  auto result = got.get_future();
  runtime.spawn(
      "finalize wait",
      [](OneshotReceiver<int> r, std::promise<std::optional<Result<int>>> p) -> Task<void> {
        p.set_value(co_await with_timeout(r.recv(), 5s));
      }(std::move(rx), std::move(got)));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // 4 s is within the 5 s limit, so the send below arrives in time.
  clock.advance(4s);
  ASSERT_TRUE(tx.send(3).ok());
  ASSERT_TRUE(ready(result));
  auto value = result.get();
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->ok());
  // The first dereference opens the optional and the second the Result.
  EXPECT_EQ(**value, 3);
  // Once the value arrived, the timer's sleep is cancelled and leaves no sleeper.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
}

TEST_F(WithTimeout, ClosedChannelEndsTheWaitAtOnce) {
  auto [tx, rx] = oneshot<std::monostate>();
  { auto gone = std::move(tx); }
  // With the sender gone, recv ends at once with an error, so with_timeout has a value without any
  // clock advance.
  auto got = runtime.block_on(with_timeout(rx.recv(), 5s));
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->ok());
}

TEST_F(WithTimeout, VoidTaskReportsWhetherItFinished) {
  struct Case {
    Duration sleep;
    Duration limit;
    bool finished;
  };
  // With sleep 1 s and limit 2 s the task finishes first; with 2 s and 1 s the limit comes first.
  for (const Case& c : {Case{1s, 2s, true}, Case{2s, 1s, false}}) {
    std::promise<bool> done;
    auto result = done.get_future();
    runtime.spawn("sleeper",
                  [](Clock& k, Duration s, Duration l, std::promise<bool> p) -> Task<void> {
                    // The clock-taking form for a void task gives true if the task finished and
                    // false if the limit passed.
                    p.set_value(co_await with_timeout(k, k.sleep(s), l));
                  }(clock, c.sleep, c.limit, std::move(done)));
    ASSERT_TRUE(clock.wait_for_sleepers(2));  // the task's sleep and the timer
    // Advancing by the smaller duration ends exactly one of the two: for {1s, 2s} the sleep,
    // giving true, and for {2s, 1s} the timer, giving false.
    clock.advance(std::min(c.sleep, c.limit));
    ASSERT_TRUE(ready(result));
    EXPECT_EQ(result.get(), c.finished);
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
  }
}

TEST_F(WithTimeout, ExceptionOfTheTaskPassesOn) {
  auto throws = []() -> Task<int> {
    // Yields first so the throw happens after the task has suspended once.
    co_await testing::yield();
    throw std::runtime_error("bad");
  };
  EXPECT_THROW(runtime.block_on(with_timeout(throws(), 1s)), std::runtime_error);
}

TEST_F(WithTimeout, CancelledTaskUnwindsBeforeTheCallerGoesOn) {
  auto value = std::make_shared<AsyncMutex<int>>(0);
  // The test holds the lock, so bump waits on it until the timeout cancels it.
  auto held = value->lock_blocking();
  // The inner task holds a reference to a local of the caller; the caller
  // reads it after with_timeout returned: the inner must be gone by then.
  std::promise<int> seen;
  auto result = seen.get_future();
  runtime.spawn("caller",
                [](std::shared_ptr<AsyncMutex<int>> v, std::promise<int> p) -> Task<void> {
                  int local = 1;
                  // bump writes into the caller's local through a reference, so it must not run
                  // after the caller moves on.
                  auto bump = [](std::shared_ptr<AsyncMutex<int>> m, int& out) -> Task<void> {
                    auto guard = co_await m->lock();
                    out = 2;
                  };
                  auto r = co_await with_timeout(bump(v, local), 1s);
                  // A timed-out result is empty, so local stays 1 unless bump had written 2 into
                  // it.
                  local = r ? -1 : local;
                  p.set_value(local);
                }(value, std::move(seen)));
  ASSERT_TRUE(eventually([&] { return value->waiters() == 1; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get(), 1);
  // The cancellation removed bump's queued waiter.
  EXPECT_EQ(value->waiters(), 0u);
  held.unlock();
  // After the test unlocks, the lock is free: the cancelled waiter did not take it.
  EXPECT_TRUE(value->try_lock().has_value());
}

}  // namespace
}  // namespace sayloom::rt
