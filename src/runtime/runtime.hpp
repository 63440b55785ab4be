// The async runtime: N worker threads running one asio::io_context, a separate
// pool for blocking calls, detached task spawn and a Clock for every timer.
//
//   rt::Runtime runtime(4);                      // real time
//   rt::Runtime runtime(2, virtual_clock);       // tests: borrowed clock
//   runtime.spawn("transcribe", transcribe_job(...));       // Task<Result<void>>
//   auto bytes = co_await runtime.spawn_blocking([path] { return read_file(path); });
//   auto config = runtime.block_on(load_something());       // plain threads only
//
// spawn: detached; nothing is ever lost silently. A Task<Result<void>> that
// returns an error is logged at error level, target sayloom_lib, as
// "task {name} failed: {:?}" (the error's long form); a task that throws is
// caught and logged as "task {name} threw: {what}".
//
// Shutdown (shutdown() or the destructor): spawning stops; the workers stop;
// every live spawned or block_on task gets terminal cancellation and is run to
// its end on the calling thread (each is resumed with operation_aborted at the
// wait it is in); then the blocking pool finishes the calls already running
// and drops the queued ones. Declare the Runtime BEFORE any state whose
// waiters are its tasks (mutexes, channels kept elsewhere), so that it is
// destroyed after that state; a borrowed clock must outlive the Runtime.
//
// Threads:
// - spawn, spawn_blocking's call, executor, clock, current, pending_tasks: any thread.
// - block_on: plain threads only (aborts on a worker, see thread_role.hpp).
// - shutdown / destructor: a plain thread (never a worker of this runtime).
// Locks: one internal mutex for the registry of live tasks, held briefly and
// never while task code runs.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "runtime/clock.hpp"
#include "runtime/detail/waiter.hpp"
#include "runtime/task.hpp"
#include "runtime/thread_role.hpp"

namespace sayloom::rt {

class Runtime {
 public:
  static constexpr std::size_t kDefaultBlockingThreads = 8;

  // Real time.
  explicit Runtime(std::size_t workers, std::size_t blocking_threads = kDefaultBlockingThreads);
  // Shared clock.
  Runtime(std::size_t workers, std::shared_ptr<Clock> clock,
          std::size_t blocking_threads = kDefaultBlockingThreads);
  // Borrowed clock (must outlive the Runtime).
  Runtime(std::size_t workers, Clock& clock,
          std::size_t blocking_threads = kDefaultBlockingThreads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() const;
  Clock& clock() const { return *clock_; }

  // The runtime whose worker or blocking-pool thread calls this; nullptr on
  // plain threads. Prefer passing the Runtime by reference.
  static Runtime* current();

  void spawn(std::string name, Task<Result<void>> task);
  void spawn(std::string name, Task<void> task);

  // Runs `fn()` on the blocking pool; the awaiting task is suspended meanwhile
  // (its worker is free) and resumes with the result, or with the exception
  // `fn` threw. If the awaiting task is cancelled, it resumes at once with
  // operation_aborted and the result is dropped when `fn` returns: `fn` must
  // own what it uses (capture by value). Name the lambda before the co_await
  // statement (g++ 12 fault, see task.hpp).
  template <class F>
  Task<std::invoke_result_t<F&>> spawn_blocking(F fn);

  // Runs `task` on the workers and parks the calling plain thread until it
  // ends. Returns its value or rethrows its exception; if the runtime shuts
  // down meanwhile: asio::system_error (operation_aborted), or
  // std::future_error (broken_promise) when it never started.
  template <class T>
  T block_on(Task<T> task);

  // Stops the runtime (see Shutdown above). Idempotent.
  void shutdown();

  // Number of live spawned and block_on tasks (for tests and shutdown logs).
  std::size_t pending_tasks() const;
  // True once shutdown() has begun.
  bool shutting_down() const;

 private:
  struct TaskEntry;

  void start_workers(std::size_t workers);
  // Starts a detached task registered for shutdown cancellation. Returns false
  // (dropping the task unstarted) once shutdown has begun.
  bool launch(std::string name, Task<void> wrapped);
  void finish(const std::shared_ptr<TaskEntry>& entry);
  void post_blocking(std::function<void()> job);

  std::shared_ptr<Clock> clock_;
  mutable asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;

  mutable std::mutex mutex_;
  bool shutting_down_ = false;
  std::list<std::shared_ptr<TaskEntry>> live_;
};

// Sleeps on the clock of the runtime running the calling task (a RealClock if
// the task runs on an executor that belongs to no Runtime). To use another
// clock, call clock.sleep(d) directly.
Task<void> sleep_for(Duration d);
Task<void> sleep_until(TimePoint deadline);
// The clock sleep_for uses on the calling thread.
Clock& current_clock();

// ---------------------------------------------------------------------------
// Template implementations.

template <class F>
Task<std::invoke_result_t<F&>> Runtime::spawn_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Value = std::variant<Stored, std::exception_ptr>;
  // No canceller: a cancelled wait stops waiting at once; the pool's result
  // then finds the wait cancelled and is dropped.
  auto waiter = std::make_shared<detail::Waiter<Value>>();
  post_blocking([fn = std::move(fn), waiter]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        waiter->complete(Value(std::in_place_index<0>, std::monostate{}));
      } else {
        waiter->complete(Value(std::in_place_index<0>, fn()));
      }
    } catch (...) {
      waiter->complete(Value(std::in_place_index<1>, std::current_exception()));
    }
  });
  Value value = co_await detail::Waiter<Value>::wait(std::move(waiter));
  if (value.index() == 1) std::rethrow_exception(std::get<1>(value));
  if constexpr (!std::is_void_v<R>) co_return std::move(std::get<0>(value));
}

template <class T>
T Runtime::block_on(Task<T> task) {
  forbid_blocking_on_worker("Runtime::block_on");
  std::promise<T> promise;
  std::future<T> future = promise.get_future();
  auto body = [](Task<T> inner, std::promise<T> p) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        p.set_value();
      } else {
        p.set_value(co_await std::move(inner));
      }
    } catch (...) {
      p.set_exception(std::current_exception());
    }
  };
  launch("block_on", body(std::move(task), std::move(promise)));
  return future.get();
}

}  // namespace sayloom::rt
