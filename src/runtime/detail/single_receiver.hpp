// The receive side shared by the channels: a channel state with one mutex and
// at most one waiting receiver (single consumer).
//
// A `State` provides, under its `mutex`:
//   using Waiter = detail::Waiter<R>;       R: what one receive yields
//   std::shared_ptr<Waiter> waiter;         the receiver waiting, if any
//   std::optional<R> ready_locked();        what a receive yields now, if anything
//   static R closed_result();               what a receive on a moved-from end yields
//
// Threads: any. Locks: takes `state->mutex` briefly; the canceller takes it
// too, never while holding the waiter's lock (see waiter.hpp).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/detail/waiter.hpp"

namespace sayloom::rt::detail {

// What a receive yields now, or the waiter it has to wait on (registered as
// `state->waiter`; on cancellation it takes itself out again).
template <class State>
auto ready_or_enqueue(const std::shared_ptr<State>& state) {
  using Waiter = typename State::Waiter;
  using Ready = decltype(state->ready_locked());
  using Outcome = std::pair<Ready, std::shared_ptr<Waiter>>;
  if (!state) return Outcome{State::closed_result(), nullptr};
  std::lock_guard lock(state->mutex);
  if (auto ready = state->ready_locked()) return Outcome{std::move(ready), nullptr};
  std::weak_ptr<State> weak = state;
  auto waiter = std::make_shared<Waiter>([weak](const Waiter* w) {
    auto locked = weak.lock();
    if (!locked) return true;
    std::lock_guard state_lock(locked->mutex);
    if (locked->waiter.get() != w) return false;
    locked->waiter.reset();
    return true;
  });
  state->waiter = waiter;
  return Outcome{std::nullopt, std::move(waiter)};
}

}  // namespace sayloom::rt::detail
