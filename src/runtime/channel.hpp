// Unbounded multi-producer, single-consumer channel.
//
//   auto [tx, rx] = rt::channel<Command>();
//   tx.send(Command::Stop);                  // Result<void>; Sender is copyable
//   while (auto cmd = co_await rx.recv()) {  // nullopt: all senders gone, queue empty
//     ...
//   }
//
// - Values arrive in the order they were sent (per sender; sends from
//   different threads are ordered by who takes the lock first).
// - send fails with "sending on a closed channel" once the receiver is gone
//   (destroyed or close()d); the value is dropped.
// - recv yields queued values first, then nullopt when every sender is gone.
// - Dropping the receiver drops the values still queued.
//
// Threads: senders and the receiver may live on and move to any thread and
// be used at the same time. recv() from tasks; recv_blocking() from plain
// threads only (aborts on a runtime worker); send, try_recv, close anywhere.
// One receive at a time (single consumer). Locks: one internal std::mutex per
// channel, held briefly, never while a task runs.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "runtime/detail/single_receiver.hpp"
#include "runtime/detail/waiter.hpp"
#include "runtime/oneshot.hpp"  // kClosedChannelSend
#include "runtime/task.hpp"
#include "runtime/thread_role.hpp"

namespace sayloom::rt {

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

namespace detail {
template <class T>
struct ChannelState {
  using Waiter = detail::Waiter<std::optional<T>>;
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::shared_ptr<Waiter> waiter;

  // Under `mutex`: what a receive yields now (a value, or nullopt when
  // closed), or nothing when it has to wait.
  std::optional<std::optional<T>> ready_locked() {
    if (!queue.empty()) {
      std::optional<T> v(std::move(queue.front()));
      queue.pop_front();
      return v;
    }
    if (senders == 0) return closed_result();
    return std::nullopt;
  }
  static std::optional<T> closed_result() { return std::nullopt; }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add_ref(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      drop();
      state_ = other.state_;
      add_ref();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { drop(); }

  Result<void> send(T value) const {
    if (!state_) return Error(kClosedChannelSend);
    std::shared_ptr<typename State::Waiter> waiter;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return Error(kClosedChannelSend);
      if (!state_->waiter) {
        state_->queue.push_back(std::move(value));
        return {};
      }
      waiter = std::move(state_->waiter);
    }
    waiter->complete(std::optional<T>(std::move(value)));
    return {};
  }

  // True when the receiver is gone (a send would fail).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  using State = detail::ChannelState<T>;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void add_ref() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  // The last sender gone: a waiting receiver learns the channel is closed.
  void drop() {
    if (!state_) return;
    auto state = std::move(state_);
    std::shared_ptr<typename State::Waiter> waiter;
    {
      std::lock_guard lock(state->mutex);
      if (--state->senders == 0) waiter = std::move(state->waiter);
    }
    if (waiter) waiter->complete(std::optional<T>());
  }

  std::shared_ptr<State> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value, or nullopt once every sender is gone and the queue is empty.
  Task<std::optional<T>> recv() {
    auto [ready, waiter] = detail::ready_or_enqueue(state_);
    if (ready) co_return std::move(*ready);
    co_return co_await Waiter::wait(std::move(waiter));
  }

  std::optional<T> recv_blocking() {
    forbid_blocking_on_worker("Receiver::recv_blocking");
    auto [ready, waiter] = detail::ready_or_enqueue(state_);
    if (ready) return std::move(*ready);
    return waiter->wait_blocking();
  }

  // A queued value if there is one now.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return v;
  }

  // True when every sender is gone (queued values may remain).
  bool senders_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

  // Closes the channel: later sends fail; queued values are dropped.
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::deque<T> dropped;
    {
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      dropped.swap(state->queue);
    }
  }

 private:
  using State = detail::ChannelState<T>;
  using Waiter = typename State::Waiter;
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace sayloom::rt
