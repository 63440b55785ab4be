/*
 * Checks VirtualClock, whose time moves only through advance and advance_to. The tests cover exact
 * wake times, waking in deadline order, deadlines already past, and a sleeper blocked on a plain
 * thread, and they end with a short check of the runtime's default RealClock. Each test calls
 * wait_for_sleepers before advancing, so the sleep is registered before time moves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/rt.hpp"
#include "runtime/virtual_clock.hpp"
#include "test_support.hpp"

namespace sayloom::rt {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ready;

TEST(VirtualClock, TaskSleepingOnePointOneSecondsWakesAtOnePointOneNotAtOne) {
  VirtualClock clock;
  Runtime runtime(2, clock);
  const TimePoint start = clock.now();
  std::promise<TimePoint> woke;
  auto woke_at = woke.get_future();
  runtime.spawn("sleeper", [](std::promise<TimePoint> p, Clock& c) -> Task<void> {
    // The runtime was built with clock, so sleep_for waits on virtual time.
    co_await sleep_for(1100ms);  // the runtime's clock
    p.set_value(c.now());
  }(std::move(woke), clock));

  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.next_deadline(), start + 1100ms);
  clock.advance(1000ms);
  EXPECT_EQ(clock.sleepers(), 1u);  // only advance wakes sleepers: this is final
  // At 1000ms of the 1100ms sleep, the future is still not ready.
  EXPECT_EQ(woke_at.wait_for(0s), std::future_status::timeout);

  clock.advance(100ms);
  ASSERT_TRUE(ready(woke_at));
  // The wake time matches the deadline exactly because virtual time moved by precisely 1000ms +
  // 100ms.
  EXPECT_EQ(woke_at.get(), start + 1100ms);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(VirtualClock, AdvanceWakesDueSleepersInDeadlineOrder) {
  VirtualClock clock;
  Runtime runtime(1, clock);  // one worker: tasks run in the order they are woken
  auto order = std::make_shared<std::vector<int>>();
  auto record = [](std::shared_ptr<std::vector<int>> out, Clock& c, Duration d,
                   int id) -> Task<void> {
    co_await c.sleep(d);
    out->push_back(id);
  };
  // Started in an order different from their deadlines; 3 and 4 share one.
  const std::vector<std::pair<Duration, int>> sleeps = {
      {300ms, 3}, {100ms, 1}, {300ms, 4}, {200ms, 2}, {900ms, 9}};
  for (std::size_t i = 0; i < sleeps.size(); ++i) {
    runtime.spawn("sleeper", record(order, clock, sleeps[i].first, sleeps[i].second));
    ASSERT_TRUE(clock.wait_for_sleepers(i + 1));
  }
  // This wakes the deadlines at 100, 200, 300 and 300ms, and leaves the 900ms one waiting. Of the
  // two tasks tied at 300ms, 3 was started before 4.
  clock.advance(300ms);
  // The one task still pending is the 900ms sleeper.
  ASSERT_TRUE(eventually([&] { return runtime.pending_tasks() == 1; }));
  EXPECT_EQ(*order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(clock.sleepers(), 1u);
  clock.advance_to(clock.now() - 1s);  // time never goes back
  EXPECT_EQ(clock.sleepers(), 1u);
}

TEST(VirtualClock, PastDeadlineCompletesWithoutSleeping) {
  VirtualClock clock;
  Runtime runtime(1, clock);
  // A zero sleep and a deadline 5s in the past both return without registering a sleeper, so
  // block_on finishes without any advance.
  const bool done = runtime.block_on([](Clock& c) -> Task<bool> {
    co_await c.sleep(0ms);
    co_await c.sleep_until(c.now() - 5s);
    co_return true;
  }(clock));
  EXPECT_TRUE(done);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(VirtualClock, BlockingSleeperOnPlainThreadWakesOnAdvance) {
  VirtualClock clock;
  std::atomic<bool> woke{false};
  std::thread plain([&] {
    clock.sleep_blocking(6s);
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // This leaves the clock 1ms short of the 6s deadline.
  clock.advance(5999ms);
  EXPECT_FALSE(woke.load());
  clock.advance(1ms);
  plain.join();
  EXPECT_TRUE(woke.load());
}

TEST(RealClock, TaskAndThreadSleepsEnd) {
  Runtime runtime(1);
  // The reference dynamic_cast throws if the default runtime clock is not a RealClock.
  RealClock& clock = dynamic_cast<RealClock&>(runtime.clock());
  const TimePoint before = clock.now();
  runtime.block_on(sleep_for(2ms));
  clock.sleep_blocking(1ms);
  // Real sleeps of 2ms and then 1ms add up to at least 3ms.
  EXPECT_GE(clock.now() - before, 3ms);
}

}  // namespace
}  // namespace sayloom::rt
