/*
 * Tests the Runtime's task handling. Named spawned tasks whose Result fails or that throw are
 * logged at Error level, while successful ones log nothing. spawn_blocking runs a job off the
 * worker threads and resumes the awaiting task with its result or exception, and block_on returns
 * a task's value or rethrows. shutdown cancels tasks suspended on a sleep, a lock, a channel or a
 * blocking job without Error logs, and refuses later spawns. Death tests check that block_on and
 * lock_blocking abort when called from a worker.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "log/capture.hpp"
#include "runtime/rt.hpp"
#include "test_support.hpp"

namespace sayloom::rt {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ready;

// Returns the first captured record whose message contains needle, or nullopt when none does.
std::optional<log::CapturedRecord> find(const log::CaptureForTest& capture,
                                        std::string_view needle) {
  for (auto& r : capture.records()) {
    if (r.message.find(needle) != std::string::npos) return r;
  }
  return std::nullopt;
}

TEST(Runtime, FailedAndThrowingTasksAreLoggedNeverLost) {
  log::CaptureForTest capture;
  Runtime runtime(2);
  runtime.spawn("transcribe", []() -> Task<Result<void>> {
    // The context becomes the head of the logged message and the original error follows after
    // "Caused by:", as the expected text below shows.
    co_return Error("connection refused").context("send request");
  }());
  runtime.spawn("watcher", []() -> Task<void> {
    // The throw comes before the co_return; the co_return only makes the lambda a coroutine.
    throw std::runtime_error("display gone");
    co_return;
  }());
  runtime.spawn("fine", []() -> Task<Result<void>> { co_return ok(); }());
  // Waits until all three tasks have ended, so their log records exist before they are searched.
  ASSERT_TRUE(eventually([&] { return runtime.pending_tasks() == 0; }));

  auto failed = find(capture, "task transcribe failed");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->level, log::Level::Error);
  EXPECT_EQ(failed->target, "sayloom_lib");
  EXPECT_EQ(failed->message,
            "task transcribe failed: send request\n\nCaused by:\n    connection refused");
  auto threw = find(capture, "task watcher threw");
  ASSERT_TRUE(threw.has_value());
  EXPECT_EQ(threw->level, log::Level::Error);
  EXPECT_EQ(threw->message, "task watcher threw: display gone");
  EXPECT_FALSE(find(capture, "task fine").has_value());
}

TEST(Runtime, SpawnBlockingResumesWithTheResultAndLeavesTheWorkerFree) {
  Runtime runtime(1);  // a single worker: a blocked worker would stall everything
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<int> result;
  auto blocking_result = result.get_future();
  // The task takes the runtime, gate and promise as parameters so they live in its frame while it
  // is suspended.
  runtime.spawn("reader",
                [](Runtime& rt, std::shared_future<void> gate, std::promise<int> p) -> Task<void> {
                  // Named first: see the g++ 12 note in runtime/task.hpp.
                  auto job = [gate] {
                    gate.wait();  // blocks a pool thread until the test releases it
                    return 41;
                  };
                  // The task suspends here and is resumed with 41 once the job returns on a thread
                  // that is not a worker.
                  int v = co_await rt.spawn_blocking(std::move(job));
                  p.set_value(v + 1);
                }(runtime, released, std::move(result)));

  // While the blocking call is parked, the only worker still runs tasks.
  EXPECT_EQ(runtime.block_on([]() -> Task<int> { co_return 5; }()), 5);
  // wait_for(0s) only checks: the gate is still closed, so the result cannot exist yet.
  EXPECT_EQ(blocking_result.wait_for(0s), std::future_status::timeout);
  release.set_value();
  // ready waits up to 30 s by default.
  ASSERT_TRUE(ready(blocking_result));
  EXPECT_EQ(blocking_result.get(), 42);
}

TEST(Runtime, SpawnBlockingRunsOffTheWorkersAndPassesExceptionsOn) {
  Runtime runtime(2);
  auto where = runtime.block_on([](Runtime& rt) -> Task<std::pair<bool, bool>> {
    auto probe = [] { return on_worker_thread(); };
    bool on_worker_inside = co_await rt.spawn_blocking(probe);
    co_return std::pair{on_worker_thread(), on_worker_inside};
  }(runtime));
  EXPECT_TRUE(where.first);
  // The coroutine body runs on a worker, while the spawn_blocking job does not.
  EXPECT_FALSE(where.second);

  EXPECT_THROW(runtime.block_on([](Runtime& rt) -> Task<void> {
    auto fails = [] { throw std::runtime_error("disk"); };
    // The job's exception comes back out of this co_await and then out of block_on.
    co_await rt.spawn_blocking(fails);
  }(runtime)),
               std::runtime_error);
}

TEST(Runtime, BlockOnReturnsValuesAndRethrows) {
  Runtime runtime(2);
  auto r = runtime.block_on([]() -> Task<Result<std::string>> { co_return std::string("ok"); }());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "ok");
  EXPECT_THROW(runtime.block_on([]() -> Task<int> {
    throw std::logic_error("x");
    co_return 0;
  }()),
               std::logic_error);
  // The test thread is not a runtime thread, so current() has nothing; inside a task it names the
  // running runtime.
  EXPECT_EQ(Runtime::current(), nullptr);
  EXPECT_EQ(runtime.block_on([]() -> Task<Runtime*> { co_return Runtime::current(); }()), &runtime);
}

TEST(Runtime, ShutdownCancelsWaitingTasksQuietlyAndRefusesNewOnes) {
  log::CaptureForTest capture;
  // Virtual time: the one-hour sleep never ends by itself, so that task stays suspended until
  // shutdown.
  VirtualClock clock;
  auto lock = std::make_shared<AsyncMutex<int>>(0);
  // The test holds the lock so the "locks" task has to queue as a waiter.
  auto held = lock->lock_blocking();
  auto [tx, rx] = channel<int>();
  // Held by unique_ptr so it can be destroyed explicitly after the checks made after shutdown.
  auto runtime = std::make_unique<Runtime>(2, clock);
  runtime->spawn("sleeps", []() -> Task<void> { co_await sleep_for(1h); }());
  runtime->spawn("locks", [](std::shared_ptr<AsyncMutex<int>> m) -> Task<void> {
    auto guard = co_await m->lock();
  }(lock));
  runtime->spawn("receives", [](Receiver<int> r) -> Task<Result<void>> {
    // tx stays open in the test, so this loop keeps waiting on recv.
    while (co_await r.recv()) {
    }
    // An Error here would be logged; the check below that no Error record exists shows the
    // cancelled task never gets this far.
    co_return Error("channel ended");
  }(std::move(rx)));
  runtime->spawn("blocked", [](Runtime& rt) -> Task<void> {
    auto nap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    co_await rt.spawn_blocking(nap);
  }(*runtime));
  // Both waits make sure the sleeper and the lock waiter are really suspended before shutdown
  // runs.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  ASSERT_TRUE(eventually([&] { return lock->waiters() == 1; }));

  runtime->shutdown();
  // These are checked right after shutdown returns, so shutdown has finished cancelling by then.
  EXPECT_EQ(runtime->pending_tasks(), 0u);
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(lock->waiters(), 0u);
  EXPECT_TRUE(tx.is_closed());  // the receiving task ended, dropping its receiver
  for (auto& r : capture.records()) {
    EXPECT_NE(r.level, log::Level::Error) << r.message;
  }

  // Spawning after shutdown does not start the task; it is only logged.
  runtime->spawn("late", []() -> Task<void> { co_return; }());
  EXPECT_TRUE(capture.contains("task late not started: the runtime is shutting down"));
  runtime.reset();
}

TEST(RuntimeDeathTest, BlockingFormsAbortOnAWorker) {
  // The threadsafe style runs the death test in a fresh run of the test binary, which gtest
  // advises when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Runtime runtime(1);
        runtime.block_on([](Runtime& rt) -> Task<void> {
          // block_on from inside a task, on a worker thread, must abort with this message.
          rt.block_on([]() -> Task<void> { co_return; }());
          co_return;
        }(runtime));
      },
      "Runtime::block_on called on a runtime worker thread");
  EXPECT_DEATH(
      {
        Runtime runtime(1);
        AsyncMutex<int> m(0);
        runtime.block_on([](AsyncMutex<int>& mu) -> Task<void> {
          // Taking the mutex by blocking on a worker thread aborts the same way.
          auto guard = mu.lock_blocking();
          co_return;
        }(m));
      },
      "AsyncMutex::lock_blocking called on a runtime worker thread");
}

}  // namespace
}  // namespace sayloom::rt
