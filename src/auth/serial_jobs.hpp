// Jobs that must not run on the caller's thread and must not overlap: each
// posted job runs on the runtime's blocking pool after every job posted
// before it has ended, in the order they were posted. A job may block for
// long (a token save waits while the keyring shows its unlock prompt) without
// holding up the caller or the runtime's workers.
//
// Jobs posted while the runtime shuts down may be dropped unrun; a job that
// already runs is finished (the runtime waits for its blocking pool).
//
// Threads: post() from any thread; the jobs run on one blocking-pool thread
// at a time. One internal mutex guards the queue; it is never held while a
// job runs.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace sayloom::rt {
class Runtime;
}

namespace sayloom::auth {

class SerialJobs {
 public:
  void post(rt::Runtime& runtime, std::function<void()> job);

  struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool draining = false;  // a blocking-pool call runs (or is about to run) the queue
  };

 private:
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace sayloom::auth
