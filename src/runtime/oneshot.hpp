// One-shot channel: one value, sent once, from one sender to one receiver.
//
//   auto [tx, rx] = rt::oneshot<std::monostate>();
//   tx.send({});                       // Result<void>
//   Result<std::monostate> r = co_await rx.recv();
//   // at most 5 s: std::optional<Result<T>> r = co_await rt::with_timeout(rx.recv(), 5s);
//
// - send fails with "sending on a closed channel" when the receiver is gone
//   (or when this sender already sent).
// - recv yields the value, or the error "channel closed" when the sender was
//   dropped without sending (or the value was already received).
// - Dropping the receiver drops an unreceived value.
//
// Threads: each end may live on and move to any thread; both ends may be used
// at the same time from different threads. recv() from tasks; recv_blocking()
// from plain threads only (aborts on a runtime worker); the rest anywhere.
// One receive at a time per receiver. Locks: one internal std::mutex per
// channel, held briefly, never while a task runs.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "runtime/detail/single_receiver.hpp"
#include "runtime/detail/waiter.hpp"
#include "runtime/task.hpp"
#include "runtime/thread_role.hpp"

namespace sayloom::rt {

inline constexpr const char* kClosedChannelSend = "sending on a closed channel";
inline constexpr const char* kClosedChannelRecv = "channel closed";

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

namespace detail {
template <class T>
struct OneshotState {
  using Waiter = detail::Waiter<Result<T>>;
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;  // the sender exists and has not sent yet
  bool receiver_alive = true;
  bool taken = false;  // the value (or the closed error) was received
  std::shared_ptr<Waiter> waiter;

  // Under `mutex`: what a receive yields now, if anything.
  std::optional<Result<T>> ready_locked() {
    if (value) {
      Result<T> r(std::move(*value));
      value.reset();
      taken = true;
      return r;
    }
    if (!sender_alive || taken) {
      taken = true;
      return closed_result();
    }
    return std::nullopt;
  }
  static Result<T> closed_result() { return Result<T>(Error(kClosedChannelRecv)); }
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  Result<void> send(T value) {
    if (!state_) return Error(kClosedChannelSend);
    auto state = std::move(state_);
    std::shared_ptr<typename State::Waiter> waiter;
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      if (!state->receiver_alive) return Error(kClosedChannelSend);
      if (!state->waiter) {
        state->value.emplace(std::move(value));
        return {};
      }
      waiter = std::move(state->waiter);
      state->taken = true;
    }
    waiter->complete(Result<T>(std::move(value)));
    return {};
  }

  // True when the receiver is gone (a send would fail).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  using State = detail::OneshotState<T>;
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotSender(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Dropped without sending: a waiting receiver learns the channel is closed.
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::shared_ptr<typename State::Waiter> waiter;
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      waiter = std::move(state->waiter);
      if (waiter) state->taken = true;
    }
    if (waiter) waiter->complete(Result<T>(Error(kClosedChannelRecv)));
  }

  std::shared_ptr<State> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  Task<Result<T>> recv() {
    auto [ready, waiter] = detail::ready_or_enqueue(state_);
    if (ready) co_return std::move(*ready);
    co_return co_await Waiter::wait(std::move(waiter));
  }

  Result<T> recv_blocking() {
    forbid_blocking_on_worker("OneshotReceiver::recv_blocking");
    auto [ready, waiter] = detail::ready_or_enqueue(state_);
    if (ready) return std::move(*ready);
    return waiter->wait_blocking();
  }

  // The value or the closed error if there is one now; nullopt while the
  // sender may still send.
  std::optional<Result<T>> try_recv() {
    if (!state_) return State::closed_result();
    std::lock_guard lock(state_->mutex);
    return state_->ready_locked();
  }

 private:
  using State = detail::OneshotState<T>;
  using Waiter = typename State::Waiter;
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::optional<T> dropped;
    {
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      dropped = std::move(state->value);
      state->value.reset();
    }
  }

  std::shared_ptr<State> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace sayloom::rt
