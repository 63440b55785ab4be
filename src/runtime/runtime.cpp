/*
 * Implements Runtime with worker threads that share one io_context, kept alive by a work guard,
 * and a separate thread pool for blocking jobs. spawn wraps a task in report, which logs failures.
 * launch then registers the task in live_, connects its cancellation slot and starts it through
 * start_later; its completion handler calls finish to unregister it. shutdown stops the workers,
 * emits terminal cancellation on every registered task, and drains io_ on the calling thread until
 * live_ empties or progress stalls.
 */
#include "runtime/runtime.hpp"

#include <pthread.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <exception>
#include <string>

#include "log/log.hpp"

namespace sayloom::rt {

// One registry record per launched task. The completion handler and live_ each hold a shared_ptr
// to it, and position is its own node in live_, so finish erases it without a search.
struct Runtime::TaskEntry {
  std::string name;
  asio::cancellation_signal cancel;
  std::list<std::shared_ptr<TaskEntry>>::iterator position;
};

namespace {

// How long shutdown keeps running cancelled tasks that make no progress.
constexpr auto kDrainIdleLimit = std::chrono::seconds(2);

bool is_abort(const asio::system_error& e) { return e.code() == asio::error::operation_aborted; }

// Every launched task first yields, so spawn() never runs task code inline on
// the spawning thread (it may hold locks the task wants).
Task<void> start_later(Task<void> task) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_await std::move(task);
}

// T is void or Result<void>. An operation_aborted exception is silent only while the runtime is
// shutting down, so a task cancelled at any other time is still logged.
template <class T>
Task<void> report(std::string name, Task<T> task, const Runtime* runtime) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      Result<void> result = co_await std::move(task);
      if (!result) log::error(log::kLib, "task {} failed: {:?}", name, result.error());
    }
  } catch (const asio::system_error& e) {
    // Cancelled by shutdown: expected, not a failure.
    if (!(is_abort(e) && runtime->shutting_down())) {
      log::error(log::kLib, "task {} threw: {}", name, e.what());
    }
  } catch (const std::exception& e) {
    log::error(log::kLib, "task {} threw: {}", name, e.what());
  } catch (...) {
    log::error(log::kLib, "task {} threw an unknown exception", name);
  }
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : Runtime(workers, std::make_shared<RealClock>(), blocking_threads) {}

Runtime::Runtime(std::size_t workers, Clock& clock, std::size_t blocking_threads)
    : Runtime(workers, std::shared_ptr<Clock>(&clock, [](Clock*) {}), blocking_threads) {}

// Zero workers or zero blocking threads are raised to one, and the worker count is also io_'s
// concurrency hint.
Runtime::Runtime(std::size_t workers, std::shared_ptr<Clock> clock, std::size_t blocking_threads)
    : clock_(std::move(clock)),
      io_(static_cast<int>(workers == 0 ? 1 : workers)),
      work_(io_.get_executor()),
      blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
  start_workers(workers == 0 ? 1 : workers);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::start_workers(std::size_t workers) {
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      name_thread("sayloom-worker");
      detail::ThreadRoleScope role(this, true);
      // run() returns once io_ is stopped, or once work_ is reset and no work is left. An
      // exception escaping a handler is logged and run() is entered again, so one failing handler
      // does not end the thread.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          log::error(log::kLib, "runtime worker caught an exception: {}", e.what());
        } catch (...) {
          log::error(log::kLib, "runtime worker caught an unknown exception");
        }
      }
    });
  }
}

Executor Runtime::executor() const { return io_.get_executor(); }

Runtime* Runtime::current() { return detail::current_runtime(); }

void Runtime::spawn(std::string name, Task<Result<void>> task) {
  // name is copied first because both arguments consume a name, and their evaluation order is
  // unspecified.
  std::string label = name;
  launch(std::move(label), report(std::move(name), std::move(task), this));
}

void Runtime::spawn(std::string name, Task<void> task) {
  std::string label = name;
  launch(std::move(label), report(std::move(name), std::move(task), this));
}

bool Runtime::launch(std::string name, Task<void> wrapped) {
  auto entry = std::make_shared<TaskEntry>();
  entry->name = std::move(name);
  std::lock_guard lock(mutex_);
  if (shutting_down_) {
    log::warn(log::kLib, "task {} not started: the runtime is shutting down", entry->name);
    return false;
  }
  live_.push_back(entry);
  entry->position = std::prev(live_.end());
  // Spawned under the lock so that shutdown never emits on a signal whose
  // slot is still being connected; start_later keeps task code off this thread.
  asio::co_spawn(io_, start_later(std::move(wrapped)),
                 asio::bind_cancellation_slot(
                     entry->cancel.slot(), [this, entry](std::exception_ptr) { finish(entry); }));
  return true;
}

void Runtime::finish(const std::shared_ptr<TaskEntry>& entry) {
  std::lock_guard lock(mutex_);
  live_.erase(entry->position);
}

bool Runtime::shutting_down() const {
  std::lock_guard lock(mutex_);
  return shutting_down_;
}

std::size_t Runtime::pending_tasks() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void Runtime::post_blocking(std::function<void()> job) {
  asio::post(blocking_, [this, job = std::move(job)] {
    detail::ThreadRoleScope role(this, false);
    job();
  });
}

void Runtime::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shutting_down_) return;
    shutting_down_ = true;
  }
  // The flag is set first, so a second or concurrent call returns early. A worker cannot join
  // itself, hence the abort.
  if (Runtime::current() == this && on_worker_thread()) {
    log::error(log::kLib, "Runtime::shutdown called on one of its own workers");
    std::abort();
  }
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) worker.join();
  workers_.clear();

  // No task code runs now: cancel every live task, then run them to their end
  // here. Each resumes with operation_aborted at the wait it is in.
  std::list<std::shared_ptr<TaskEntry>> live;
  {
    std::lock_guard lock(mutex_);
    // Copied so that emit runs without mutex_ held; clearing the copy drops its extra references.
    live = live_;
  }
  for (auto& entry : live) entry->cancel.emit(asio::cancellation_type::terminal);
  live.clear();

  {
    detail::ThreadRoleScope role(this, true);
    io_.restart();
    auto idle_since = SteadyClock::now();
    // Each pass runs at most one handler, waiting up to 50 ms, and any handler that runs resets
    // idle_since. The loop gives up only after kDrainIdleLimit (2 s) passes with no handler run
    // while tasks are still registered.
    while (pending_tasks() > 0) {
      if (io_.run_one_for(std::chrono::milliseconds(50)) > 0) {
        idle_since = SteadyClock::now();
      } else if (SteadyClock::now() - idle_since > kDrainIdleLimit) {
        break;
      }
    }
    // Let completions already queued (unwinding of abandoned waits) run.
    io_.poll();
  }
  if (auto left = pending_tasks(); left > 0) {
    log::warn(log::kLib, "runtime shut down with {} task(s) still waiting", left);
  }
  // stop drops the queued blocking jobs and join waits for the running ones. The last poll, again
  // marked as a worker, runs whatever they left ready on io_.
  blocking_.stop();
  blocking_.join();
  {
    detail::ThreadRoleScope role(this, true);
    io_.restart();
    io_.poll();
  }
}

Clock& current_clock() {
  if (Runtime* runtime = Runtime::current()) return runtime->clock();
  static RealClock fallback;
  return fallback;
}

Task<void> sleep_for(Duration d) { co_await current_clock().sleep(d); }

Task<void> sleep_until(TimePoint deadline) { co_await current_clock().sleep_until(deadline); }

}  // namespace sayloom::rt
