// Time-outs for tasks.
//
//   std::optional<Result<T>> r = co_await rt::with_timeout(rx.recv(), 5s);
//   if (!r) { ...the 5 s passed... }
//   bool finished = co_await rt::with_timeout(clock, some_void_task(), 6s);
//
// The task runs until it ends or the limit passes on the clock; then it is
// cancelled (Asio terminal cancellation: the wait it is in resumes with
// operation_aborted) and with_timeout waits for it to unwind before it
// returns, so nothing the task refers to is used afterwards. Every runtime
// primitive honours that cancellation. A value produced in the same instant
// as the time-out wins over the time-out: no received value is ever lost.
// If the task throws (other than by the cancellation), the exception passes on.
//
// Result: std::optional<T> (nullopt = timed out); for Task<void>, bool
// (true = finished in time).
//
// The overload without a clock uses the clock of the runtime running the
// calling task (current_clock()).
//
// Threads: from tasks only. The task and the timer run on a strand of the
// caller's executor, so they never run at the same time; the caller resumes on
// its own executor. Locks: none beyond those of the waits involved.
#pragma once

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "runtime/clock.hpp"
#include "runtime/detail/waiter.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace sayloom::rt {

template <class T>
using TimeoutResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {
// The shared state of one race between a task and a timer. Every field
// except `finished`'s waiter is touched only on the race's strand.
template <class T>
struct TimeoutRace {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Stored> value;
  std::exception_ptr error;
  bool task_done = false;
  bool timer_done = false;
  bool timed_out = false;
  asio::cancellation_signal task_cancel;
  asio::cancellation_signal timer_cancel;
  std::shared_ptr<Waiter<std::monostate>> finished;

  void cancel_both() {
    if (!task_done) task_cancel.emit(asio::cancellation_type::terminal);
    if (!timer_done) timer_cancel.emit(asio::cancellation_type::terminal);
  }
  void finish_if_both_done() {
    if (!task_done || !timer_done || !finished) return;
    auto f = std::move(finished);
    f->complete(std::monostate{});
  }

  static Task<void> run_task(Task<T> task, std::shared_ptr<TimeoutRace> race) {
    try {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        race->value.emplace();
      } else {
        race->value.emplace(co_await std::move(task));
      }
    } catch (...) {
      race->error = std::current_exception();
    }
  }
  static Task<void> run_timer(Clock& clock, TimePoint deadline) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_await clock.sleep_until(deadline);
  }
};
}  // namespace detail

template <class T>
Task<TimeoutResult<T>> with_timeout(Clock& clock, Task<T> task, Duration limit) {
  using Race = detail::TimeoutRace<T>;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto race = std::make_shared<Race>();
  const TimePoint deadline = clock.now() + limit;

  // If the caller is cancelled, pass it on to both and still wait for them.
  std::weak_ptr<Race> weak = race;
  race->finished = std::make_shared<detail::Waiter<std::monostate>>(
      [weak, strand](const detail::Waiter<std::monostate>*) {
        if (auto r = weak.lock()) asio::post(strand, [r] { r->cancel_both(); });
        return false;
      });
  auto finished = race->finished;

  // Both are started from one handler on the strand, and each first yields,
  // so both cancellation slots are connected before either can finish and
  // emit on the other's.
  asio::post(strand, [race, strand, task = std::move(task), &clock, deadline]() mutable {
    asio::co_spawn(
        strand, Race::run_task(std::move(task), race),
        asio::bind_cancellation_slot(race->task_cancel.slot(),
                                     asio::bind_executor(strand, [race](std::exception_ptr) {
                                       race->task_done = true;
                                       if (!race->timer_done)
                                         race->timer_cancel.emit(asio::cancellation_type::terminal);
                                       race->finish_if_both_done();
                                     })));
    asio::co_spawn(
        strand, Race::run_timer(clock, deadline),
        asio::bind_cancellation_slot(race->timer_cancel.slot(),
                                     asio::bind_executor(strand, [race](std::exception_ptr e) {
                                       race->timer_done = true;
                                       if (!e && !race->task_done) {
                                         race->timed_out = true;
                                         race->task_cancel.emit(asio::cancellation_type::terminal);
                                       }
                                       race->finish_if_both_done();
                                     })));
  });

  co_await detail::Waiter<std::monostate>::wait(std::move(finished));

  if (race->value) {
    if constexpr (std::is_void_v<T>) {
      co_return true;
    } else {
      co_return std::move(*race->value);
    }
  }
  if (race->timed_out) co_return TimeoutResult<T>{};
  if (race->error) std::rethrow_exception(race->error);
  co_return TimeoutResult<T>{};
}

template <class T>
Task<TimeoutResult<T>> with_timeout(Task<T> task, Duration limit) {
  co_return co_await with_timeout(current_clock(), std::move(task), limit);
}

}  // namespace sayloom::rt
