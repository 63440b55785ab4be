// AsyncMutex<T>: a value behind a one-permit, first-come-first-served lock.
//
//   auto recording = std::make_shared<rt::AsyncMutex<bool>>(false);
//   {   // in a task
//     auto guard = co_await recording->lock();
//     *guard = true;
//   }   // released here, on every exit path
//   auto guard = recording->lock_blocking();   // on a plain thread
//
// Semantics: a counting semaphore with one permit. lock() takes the permit at
// once when it is free and nobody queues; otherwise the caller joins the
// queue, and a release hands the permit straight to the oldest waiter (tasks
// and blocked threads share one queue, in arrival order). A waiting task is
// suspended and occupies no worker thread. A task whose wait is cancelled
// (with_timeout, Runtime shutdown) leaves the queue without taking the permit.
//
// Share it through std::shared_ptr; a Guard points into the mutex, so the
// mutex must outlive its guards.
//
// Threads: lock() from tasks; lock_blocking() from plain threads only (aborts
// on a runtime worker); try_lock(), waiters() and Guard release from any
// thread. Locks: one internal std::mutex per AsyncMutex guarding the permit
// and the queue, held only for a few instructions, never while the value is
// used; waking a waiter posts to its executor after the lock is released.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/detail/waiter.hpp"
#include "runtime/task.hpp"
#include "runtime/thread_role.hpp"

namespace sayloom::rt {

template <class T>
class AsyncMutex {
 public:
  // Exclusive access to the value while alive; releases the permit when
  // destroyed (or at unlock()). Movable, not copyable.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Releases early; the guard is empty afterwards.
    void unlock() {
      if (auto* owner = std::exchange(owner_, nullptr)) owner->release();
    }
    bool owns_lock() const { return owner_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_;
  };

  AsyncMutex() requires std::is_default_constructible_v<T> : value_() {}
  explicit AsyncMutex(T value) : value_(std::move(value)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock() {
    auto waiter = acquire_or_enqueue();
    if (!waiter) co_return Guard(this);
    co_return co_await Waiter::wait(std::move(waiter));
  }

  Guard lock_blocking() {
    forbid_blocking_on_worker("AsyncMutex::lock_blocking");
    auto waiter = acquire_or_enqueue();
    if (!waiter) return Guard(this);
    return waiter->wait_blocking();
  }

  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

  // Number of queued waiters (tests).
  std::size_t waiters() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  using Waiter = detail::Waiter<Guard>;

  // Null when the permit was taken at once; else the queued waiter.
  std::shared_ptr<Waiter> acquire_or_enqueue() {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      return nullptr;
    }
    auto waiter = std::make_shared<Waiter>([this](const Waiter* w) { return remove(w); });
    queue_.push_back(waiter);
    return waiter;
  }
  // The canceller of a queued waiter: leaves the queue unless already granted.
  bool remove(const Waiter* waiter) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [waiter](const auto& w) { return w.get() == waiter; });
    if (it == queue_.end()) return false;
    queue_.erase(it);
    return true;
  }

  void release() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(queue_.front());  // the permit passes on: locked_ stays set
      queue_.pop_front();
    }
    next->complete(Guard(this));
  }

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
  T value_;
};

}  // namespace sayloom::rt
