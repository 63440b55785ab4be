// Helpers shared by the runtime tests.
#pragma once

#include <chrono>
#include <future>

#include "runtime/rt.hpp"
#include "support/wait.hpp"

namespace sayloom::rt::testing {

using sayloom::testing::eventually;

template <class T>
bool ready(std::future<T>& f, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return f.wait_for(limit) == std::future_status::ready;
}

// Yields the worker once (lets other tasks interleave).
inline Task<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace sayloom::rt::testing
