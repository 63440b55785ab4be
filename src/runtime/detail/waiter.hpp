// One pending wait for one value: the building block of every runtime
// primitive (mutex, channels, virtual clock, blocking pool, time-outs).
//
// An owner (say a mutex) keeps its waiters in a queue under its own lock. To
// wait, a task creates a Waiter, enqueues it and awaits `wait(waiter)`; a
// plain thread calls `wait_blocking()` instead. The owner later removes the
// waiter from its queue and calls `complete(value)`, from any thread. A
// suspended task is resumed by posting to its own executor, so a completer
// never runs task code inline, and a waiting task occupies no thread.
//
// Cancellation (Asio per-operation cancellation, e.g. from with_timeout or a
// shutting-down Runtime): the owner's canceller is asked to take the waiter
// out of its queue. If it could, the task resumes with
// asio::error::operation_aborted (thrown as asio::system_error); if the owner
// had already handed the value over, cancellation does nothing and the value
// is delivered. Either way a value is never lost while someone waits for it.
//
// Ownership: only the owner's queue holds a waiter strongly; the waiting
// coroutine does not. The waiter holds the suspended coroutine, so dropping
// an unfinished waiter destroys that coroutine (it is unwound through its
// executor), and no reference cycle keeps it alive.
//
// Threads: complete(), cancel() and the waits may run on any threads at the
// same time. Locks: the waiter's own mutex, never held while calling out.
// Lock order: the owner's lock may be held while calling complete(), never
// the other way round (the canceller is called without the waiter's lock).
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "runtime/task.hpp"

namespace sayloom::rt::detail {

template <class T>
class Waiter : public std::enable_shared_from_this<Waiter<T>> {
 public:
  // Called on cancellation, without the waiter's lock, with the waiter to
  // cancel. Returns true when it took that waiter out of the owner's queue
  // (nobody will complete it now); false when the value is already on its way.
  using Canceller = std::function<bool(const Waiter*)>;

  Waiter() = default;
  explicit Waiter(Canceller canceller) : canceller_(std::move(canceller)) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Owner side: hands the value over. Returns false (and drops the value)
  // when the wait was cancelled before.
  bool complete(T value) {
    std::unique_ptr<Resumer> resumer;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Pending) return false;
      if (!resumer_) {
        value_.emplace(std::move(value));
        state_ = State::Ready;
        ready_.notify_all();
        return true;
      }
      resumer = std::move(resumer_);
      state_ = State::Delivered;
    }
    resumer->resume(std::error_code{}, std::optional<T>(std::move(value)));
    return true;
  }

  // Cancels the wait unless the value is already on its way.
  void cancel() {
    Canceller canceller;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Pending) return;
      canceller = canceller_;
    }
    if (canceller && !canceller(this)) return;
    std::unique_ptr<Resumer> resumer;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::Pending) return;
      state_ = State::Cancelled;
      resumer = std::move(resumer_);
    }
    if (resumer) resumer->resume(asio::error::operation_aborted, std::nullopt);
  }

  // Plain threads: parks until complete() (blocking waits are not cancellable).
  T wait_blocking() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return state_ == State::Ready; });
    state_ = State::Delivered;
    T value = std::move(*value_);
    value_.reset();
    return value;
  }

  // Tasks: `co_await wait(std::move(waiter))`. Takes the caller's reference so
  // that the suspended coroutine holds none (see Ownership above).
  static Task<T> wait(std::shared_ptr<Waiter> waiter) {
    // Built in its own statement: g++ 12 mishandles some temporaries that
    // live across a co_await.
    auto operation = start(std::move(waiter));
    std::optional<T> value = co_await std::move(operation);
    co_return std::move(*value);
  }

 private:
  enum class State { Pending, Ready, Delivered, Cancelled };

  struct Resumer {
    virtual ~Resumer() = default;
    virtual void resume(std::error_code ec, std::optional<T> value) = 0;
  };

  template <class Handler>
  struct HandlerResumer final : Resumer {
    explicit HandlerResumer(Handler h) : handler(std::move(h)) {}
    void resume(std::error_code ec, std::optional<T> value) override {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, [h = std::move(handler), ec, v = std::move(value)]() mutable {
        std::move(h)(ec, std::move(v));
      });
    }
    Handler handler;
  };

  struct CancelHandler {
    std::weak_ptr<Waiter> waiter;
    void operator()(asio::cancellation_type_t type) {
      if ((type & asio::cancellation_type::terminal) == asio::cancellation_type::none) return;
      if (auto w = waiter.lock()) w->cancel();
    }
  };

  struct Initiation {
    std::shared_ptr<Waiter> waiter;
    template <class Handler>
    void operator()(Handler handler) {
      // Moved out: the coroutine frame that stores this initiation must not
      // keep the waiter alive.
      std::shared_ptr<Waiter> w = std::move(waiter);
      w->attach(std::move(handler));
    }
  };

  static Task<std::optional<T>> start(std::shared_ptr<Waiter> waiter) {
    Initiation initiation{std::move(waiter)};
    return asio::async_initiate<const asio::use_awaitable_t<>,
                                void(std::error_code, std::optional<T>)>(std::move(initiation),
                                                                         asio::use_awaitable);
  }

  template <class Handler>
  void attach(Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(mutex_);
    if (state_ == State::Ready) {
      std::optional<T> value = std::move(value_);
      value_.reset();
      state_ = State::Delivered;
      lock.unlock();
      HandlerResumer<Handler>(std::move(handler)).resume(std::error_code{}, std::move(value));
      return;
    }
    if (state_ == State::Cancelled) {
      lock.unlock();
      HandlerResumer<Handler>(std::move(handler))
          .resume(asio::error::operation_aborted, std::nullopt);
      return;
    }
    if (slot.is_connected()) {
      slot.template emplace<CancelHandler>(CancelHandler{this->weak_from_this()});
    }
    resumer_ = std::make_unique<HandlerResumer<Handler>>(std::move(handler));
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  State state_ = State::Pending;
  std::optional<T> value_;
  std::unique_ptr<Resumer> resumer_;
  const Canceller canceller_;
};

}  // namespace sayloom::rt::detail
