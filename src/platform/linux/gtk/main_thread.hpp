// Running work on the GTK main thread (the thread that runs the GLib default
// main context).
//
// Threads: every member may be called from any thread. `call` blocks the
// caller until the main thread has run the function, except on the main
// thread itself, where it runs inline (so it never deadlocks). No lock is
// held while the function runs.
#pragma once

#include "core/error.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace sayloom::platform::gtk {

class MainThread {
 public:
  // The calling thread becomes the main thread.
  MainThread();

  bool is_current() const { return std::this_thread::get_id() == main_id_; }

  // Queues `fn` on the main loop. Fails once the loop has been closed.
  Result<void> post(std::function<void()> fn);

  // Runs `fn` on the main thread and returns its result.
  template <class T>
  Result<T> call(std::function<Result<T>()> fn) {
    if (is_current()) return fn();
    struct Slot {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<Result<T>> result;
      void set(Result<T> r) {
        std::lock_guard lock(mutex);
        if (!result) result.emplace(std::move(r));
        done.notify_all();
      }
    };
    auto slot = std::make_shared<Slot>();
    // The guard answers for a posted function that is dropped unrun (the
    // loop went away), so the caller is never left waiting.
    struct Guard {
      std::shared_ptr<Slot> slot;
      ~Guard() {
        if (slot) slot->set(Error("the event loop is gone"));
      }
    };
    auto guard = std::make_shared<Guard>();
    guard->slot = slot;
    auto posted = post([fn = std::move(fn), slot, guard]() mutable { slot->set(fn()); });
    guard.reset();
    if (!posted.ok()) return std::move(posted).error();
    std::unique_lock lock(slot->mutex);
    slot->done.wait(lock, [&] { return slot->result.has_value(); });
    return std::move(*slot->result);
  }

  // After the loop has ended: later posts fail.
  void close() { closed_.store(true); }

 private:
  std::thread::id main_id_;
  std::atomic<bool> closed_{false};
};

}  // namespace sayloom::platform::gtk
