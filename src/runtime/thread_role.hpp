// Which kind of thread is running: a runtime worker, or a plain thread.
//
// Blocking forms (Runtime::block_on, AsyncMutex::lock_blocking, the
// *_blocking receives, Clock::sleep_blocking) park their thread; on a runtime
// worker that would starve every task queued behind it, so they refuse to run
// there: they log an error (target sayloom_lib) and abort the process. This
// is a programming error, never a reaction to input.
//
// Threads: any thread; no locks (thread-local flags only).
#pragma once

namespace sayloom::rt {

class Runtime;

// True on a worker thread of any Runtime (the threads that run tasks).
bool on_worker_thread();

// Aborts with an error line naming `what` when called on a worker thread.
void forbid_blocking_on_worker(const char* what);

namespace detail {
// Marks the calling thread for the lifetime of the object (used by Runtime).
class ThreadRoleScope {
 public:
  ThreadRoleScope(Runtime* runtime, bool worker);
  ~ThreadRoleScope();
  ThreadRoleScope(const ThreadRoleScope&) = delete;
  ThreadRoleScope& operator=(const ThreadRoleScope&) = delete;

 private:
  Runtime* previous_runtime_;
  bool previous_worker_;
};
Runtime* current_runtime();
}  // namespace detail

}  // namespace sayloom::rt
