// Waiting in tests for something another thread or process does.
// Runs on the calling thread, polling; takes no locks itself.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace sayloom::testing {

// Polls `pred` every `poll` until it holds; false after `limit` of real time.
// A guard against a hanging test, never a timing assertion.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace sayloom::testing
