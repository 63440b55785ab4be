#include "auth/serial_jobs.hpp"

#include <exception>
#include <utility>

#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace sayloom::auth {
namespace {

// Runs the queue until it is empty, then lets the next post start a new run.
void drain(const std::shared_ptr<SerialJobs::Queue>& queue) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->jobs.empty()) {
        queue->draining = false;
        return;
      }
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      log::error(log::kAuth, "background job threw: {}", e.what());
    } catch (...) {
      log::error(log::kAuth, "background job threw");
    }
  }
}

rt::Task<void> drain_on_pool(rt::Runtime* runtime, std::shared_ptr<SerialJobs::Queue> queue) {
  auto run = [queue] { drain(queue); };
  co_await runtime->spawn_blocking(std::move(run));
}

}  // namespace

void SerialJobs::post(rt::Runtime& runtime, std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
    if (queue_->draining) return;  // the running drain takes it in turn
    queue_->draining = true;
  }
  runtime.spawn("serial jobs", drain_on_pool(&runtime, queue_));
}

}  // namespace sayloom::auth
