/*
 * Keeps the calling thread's runtime and worker flag in two thread-locals. ThreadRoleScope sets
 * them and restores the earlier values when destroyed, so nested scopes such as those in
 * Runtime::shutdown unwind correctly. forbid_blocking_on_worker aborts only on threads marked as
 * workers.
 */
#include "runtime/thread_role.hpp"

#include <cstdlib>

#include "log/log.hpp"

namespace sayloom::rt {
namespace {
thread_local Runtime* t_runtime = nullptr;
thread_local bool t_worker = false;
}  // namespace

bool on_worker_thread() { return t_worker; }

void forbid_blocking_on_worker(const char* what) {
  if (!t_worker) return;
  log::error(log::kLib, "{} called on a runtime worker thread; it would block the runtime", what);
  std::abort();
}

namespace detail {

ThreadRoleScope::ThreadRoleScope(Runtime* runtime, bool worker)
    : previous_runtime_(t_runtime), previous_worker_(t_worker) {
  t_runtime = runtime;
  t_worker = worker;
}

ThreadRoleScope::~ThreadRoleScope() {
  t_runtime = previous_runtime_;
  t_worker = previous_worker_;
}

Runtime* current_runtime() { return t_runtime; }

}  // namespace detail
}  // namespace sayloom::rt
