/*
 * Checks AsyncMutex when it is locked both from runtime tasks, through co_await lock(), and from
 * plain threads, through lock_blocking(). The areas covered are arrival order, one queue shared by
 * tasks and threads, mutual exclusion across workers, workers left free while tasks wait, guard
 * release on failure paths, guard moves and timed-out waiters. Most tests hold the lock first and
 * poll waiters() with eventually(), so each waiter has queued before the next one starts. A test
 * knows the spawned tasks are done when runtime.pending_tasks() reaches zero, and then it locks
 * again to read the protected value.
 */
#include "runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/rt.hpp"
#include "test_support.hpp"

namespace sayloom::rt {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ready;

using Log = AsyncMutex<std::vector<int>>;

// The guard is released when the coroutine ends, and the shared_ptr keeps the mutex alive for as
// long as the task exists.
Task<void> append_under_lock(std::shared_ptr<Log> log, int id) {
  auto guard = co_await log->lock();
  guard->push_back(id);
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
  Runtime runtime(4);
  auto log = std::make_shared<Log>();
  // While the test thread holds this guard, every spawned task has to queue instead of taking the
  // lock.
  auto held = log->lock_blocking();
  constexpr int kWaiters = 50;
  for (int i = 0; i < kWaiters; ++i) {
    runtime.spawn("waiter", append_under_lock(log, i));
    // Each task is queued before the next one is started: arrival order = i.
    ASSERT_TRUE(eventually([&] { return log->waiters() == static_cast<std::size_t>(i + 1); }));
  }
  held.unlock();
  // Zero pending tasks means that all 50 waiters have appended their id and let go of the lock.
  ASSERT_TRUE(eventually([&] { return runtime.pending_tasks() == 0; }));
  auto guard = log->lock_blocking();
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(*guard, expected);
}

// The expected order 1, 2, 3 alternates task, thread, task, and each enqueue is confirmed through
// waiters() before the next waiter starts.
TEST(AsyncMutex, TasksAndBlockedThreadsShareOneQueue) {
  Runtime runtime(2);
  auto log = std::make_shared<Log>();
  auto held = log->lock_blocking();
  runtime.spawn("first", append_under_lock(log, 1));
  ASSERT_TRUE(eventually([&] { return log->waiters() == 1; }));
  // A thread blocked in lock_blocking counts in waiters() just like a suspended task.
  std::thread plain([&] {
    auto guard = log->lock_blocking();
    guard->push_back(2);
  });
  ASSERT_TRUE(eventually([&] { return log->waiters() == 2; }));
  runtime.spawn("third", append_under_lock(log, 3));
  ASSERT_TRUE(eventually([&] { return log->waiters() == 3; }));
  held.unlock();
  plain.join();
  ASSERT_TRUE(eventually([&] { return runtime.pending_tasks() == 0; }));
  EXPECT_EQ(*log->lock_blocking(), (std::vector<int>{1, 2, 3}));
}

// inside counts how many holders are in the critical section at one time and most_inside keeps the
// peak, so exclusion holds only if the peak stays at 1.
struct Counter {
  int value = 0;  // deliberately not atomic: only the lock protects it
  int inside = 0;
  int most_inside = 0;
};

Task<void> count_many(std::shared_ptr<AsyncMutex<Counter>> counter, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    auto guard = co_await counter->lock();
    guard->inside++;
    if (guard->inside > guard->most_inside) guard->most_inside = guard->inside;
    // The guard stays held across the yield, so a second task entering here would raise inside to
    // 2.
    co_await testing::yield();  // other tasks run meanwhile, on other workers too
    guard->value++;
    guard->inside--;
  }
}

TEST(AsyncMutex, ExcludesManyTasksOnFourWorkers) {
  Runtime runtime(4);
  auto counter = std::make_shared<AsyncMutex<Counter>>();
  constexpr int kTasks = 64;
  constexpr int kRounds = 50;
  for (int i = 0; i < kTasks; ++i) runtime.spawn("count", count_many(counter, kRounds));
  std::thread plain([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto guard = counter->lock_blocking();
      guard->value++;
    }
  });
  plain.join();
  ASSERT_TRUE(eventually([&] { return runtime.pending_tasks() == 0; }));
  auto guard = counter->lock_blocking();
  // The 64 tasks of 50 rounds each, plus the plain thread's 50, give 65 × 50 = 3250.
  EXPECT_EQ(guard->value, (kTasks + 1) * kRounds);
  EXPECT_EQ(guard->most_inside, 1);
}

// If a suspended waiter held a worker, ten waiters on two workers would leave nothing free to run
// the "free" task.
TEST(AsyncMutex, WaitingTasksDoNotOccupyWorkers) {
  Runtime runtime(2);
  auto log = std::make_shared<Log>();
  auto held = log->lock_blocking();
  for (int i = 0; i < 10; ++i) runtime.spawn("waiter", append_under_lock(log, i));
  ASSERT_TRUE(eventually([&] { return log->waiters() == 10; }));

  // Ten tasks wait on two workers; another task still runs.
  std::promise<int> done;
  auto result = done.get_future();
  runtime.spawn("free", [](std::promise<int> p) -> Task<void> {
    co_await testing::yield();
    p.set_value(42);
  }(std::move(done)));
  // This succeeds only if a worker still runs new tasks while ten tasks wait on the lock.
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get(), 42);

  held.unlock();
  ASSERT_TRUE(eventually([&] { return runtime.pending_tasks() == 0; }));
  EXPECT_EQ(log->lock_blocking()->size(), 10u);
}

TEST(AsyncMutex, BlockingLockFromPlainThreadWaitsForTaskHolder) {
  Runtime runtime(2);
  auto flag = std::make_shared<AsyncMutex<bool>>(false);
  auto [tx, rx] = oneshot<std::monostate>();
  // The task takes the lock, reports that it holds it, then waits for a channel.
  auto [release_tx, release_rx] = oneshot<std::monostate>();
  // The holder sends on the oneshot once it has the lock, then keeps it until release_tx fires,
  // and writes true just before the guard goes.
  runtime.spawn("holder",
                [](std::shared_ptr<AsyncMutex<bool>> f, OneshotSender<std::monostate> held,
                   OneshotReceiver<std::monostate> release) -> Task<void> {
                  auto guard = co_await f->lock();
                  (void)held.send({});
                  (void)co_await release.recv();
                  *guard = true;
                }(flag, std::move(tx), std::move(release_rx)));
  ASSERT_TRUE(rx.recv_blocking().ok());
  // try_lock gives an empty optional instead of waiting when the lock is held.
  EXPECT_FALSE(flag->try_lock().has_value());

  std::promise<bool> seen;
  auto seen_value = seen.get_future();
  std::thread plain([&] { seen.set_value(*flag->lock_blocking()); });
  ASSERT_TRUE(eventually([&] { return flag->waiters() == 1; }));
  ASSERT_TRUE(release_tx.send({}).ok());
  ASSERT_TRUE(ready(seen_value));
  // The plain thread reads true because it could only acquire the lock after the holder had
  // written true and released its guard.
  EXPECT_TRUE(seen_value.get());  // it got the lock only after the holder's write
  plain.join();
}

// One task returns an Error and the other throws, and each adds 1 while it holds the lock.
TEST(AsyncMutex, GuardReleasesOnErrorAndExceptionPaths) {
  Runtime runtime(2);
  auto value = std::make_shared<AsyncMutex<int>>(0);
  runtime.spawn("fails", [](std::shared_ptr<AsyncMutex<int>> v) -> Task<Result<void>> {
    auto guard = co_await v->lock();
    *guard += 1;
    co_return Error("stopped early");
  }(value));
  runtime.spawn("throws", [](std::shared_ptr<AsyncMutex<int>> v) -> Task<void> {
    auto guard = co_await v->lock();
    *guard += 1;
    throw std::runtime_error("thrown while holding the lock");
  }(value));
  ASSERT_TRUE(eventually([&] { return runtime.pending_tasks() == 0; }));
  auto guard = value->try_lock();
  ASSERT_TRUE(guard.has_value());
  // A value of 2 shows that both paths ran their increment and released the guard, since try_lock
  // succeeded.
  EXPECT_EQ(**guard, 2);
}

TEST(AsyncMutex, MovedGuardKeepsThePermitUntilItsLastOwnerEnds) {
  AsyncMutex<int> value(5);
  auto first = value.lock_blocking();
  // After the move only second owns the permit, so the mutex stays locked until second.unlock().
  auto second = std::move(first);
  EXPECT_FALSE(first.owns_lock());
  EXPECT_FALSE(value.try_lock().has_value());
  *second = 6;
  second.unlock();
  auto again = value.try_lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 6);
}

// The timeout only fires on clock.advance, so the order is fixed: the impatient waiter queues
// first, the patient one second, and then the timeout removes the first.
TEST(AsyncMutex, CancelledWaiterLeavesTheQueueAndThePermitPassesOn) {
  VirtualClock clock;
  Runtime runtime(2, clock);
  auto log = std::make_shared<Log>();
  auto held = log->lock_blocking();

  std::promise<bool> timed_out;
  auto timed_out_result = timed_out.get_future();
  runtime.spawn("impatient", [](std::shared_ptr<Log> l, std::promise<bool> p) -> Task<void> {
    auto guard = co_await with_timeout(l->lock(), 1s);
    p.set_value(!guard.has_value());
  }(log, std::move(timed_out)));
  ASSERT_TRUE(eventually([&] { return log->waiters() == 1; }));
  runtime.spawn("patient", append_under_lock(log, 7));
  ASSERT_TRUE(eventually([&] { return log->waiters() == 2; }));

  // Waiting for the timeout's sleeper makes sure its timer is registered before time moves.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  ASSERT_TRUE(ready(timed_out_result));
  EXPECT_TRUE(timed_out_result.get());
  EXPECT_EQ(log->waiters(), 1u);

  held.unlock();
  ASSERT_TRUE(eventually([&] { return runtime.pending_tasks() == 0; }));
  // Only 7 appears because the permit skipped the timed-out waiter and went to the next one in the
  // queue.
  EXPECT_EQ(*log->lock_blocking(), std::vector<int>{7});
}

}  // namespace
}  // namespace sayloom::rt
