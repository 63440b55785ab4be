// Helpers shared by the runtime tests.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "runtime/rt.hpp"

namespace sayloom::rt::testing {

// Polls `pred` until it holds; false after `limit` of real time. A guard
// against a hanging test, never a timing assertion.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

template <class T>
bool ready(std::future<T>& f, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return f.wait_for(limit) == std::future_status::ready;
}

// Yields the worker once (lets other tasks interleave).
inline Task<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace sayloom::rt::testing
