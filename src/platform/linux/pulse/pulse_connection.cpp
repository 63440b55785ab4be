/*
 * Runs a libpulse threaded main loop and keeps one context on it, created and connected lazily by
 * ready_context and dropped when it fails. Callers take a Lock, get the context, start an
 * operation and block in wait or wait_operation. Callbacks on the loop thread change state and
 * call signal, which wakes the waiter. Each wait arms a timer on the loop, so a silent server ends
 * it after the timeout.
 */
#include "platform/linux/pulse/pulse_connection.hpp"

#include <utility>

namespace sayloom::platform::pulse {

namespace {

// Any state change of the context wakes waiters; the settled check in ready_context decides
// whether it matters.
void on_context_state(pa_context* /*context*/, void* userdata) {
  static_cast<Connection*>(userdata)->signal();
}

// Lives on the waiter's stack for one wait; the timer callback marks it passed.
struct Deadline {
  Connection* connection;
  bool passed = false;
};

void on_deadline(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const struct timeval* /*tv*/,
                 void* userdata) {
  auto* deadline = static_cast<Deadline*>(userdata);
  deadline->passed = true;
  deadline->connection->signal();
}

}  // namespace

Result<std::shared_ptr<Connection>> Connection::start(std::string client_name,
                                                      std::optional<std::string> server) {
  pa_threaded_mainloop* mainloop = pa_threaded_mainloop_new();
  if (mainloop == nullptr) return Error("cannot create the PulseAudio main loop");
  pa_threaded_mainloop_set_name(mainloop, "pulse-capture");
  if (pa_threaded_mainloop_start(mainloop) < 0) {
    pa_threaded_mainloop_free(mainloop);
    return Error("cannot start the PulseAudio main loop");
  }
  // The constructor is private, so a Connection exists only behind this shared_ptr, with its loop
  // already running.
  return std::shared_ptr<Connection>(
      new Connection(std::move(client_name), std::move(server), mainloop));
}

Connection::Connection(std::string client_name, std::optional<std::string> server,
                       pa_threaded_mainloop* mainloop)
    : client_name_(std::move(client_name)), server_(std::move(server)), mainloop_(mainloop) {}

Connection::~Connection() {
  {
    // The context is dropped under the loop's lock, and the lock is released before the loop
    // thread is stopped and the loop freed.
    Lock lock(*this);
    drop_context();
  }
  pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);
}

Connection::Lock::Lock(Connection& connection)
    : mainloop_(connection.mainloop_), locked_(!pa_threaded_mainloop_in_thread(mainloop_)) {
  if (locked_) pa_threaded_mainloop_lock(mainloop_);
}

Connection::Lock::~Lock() {
  if (locked_) pa_threaded_mainloop_unlock(mainloop_);
}

void Connection::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }

std::string Connection::last_error() const {
  // With no context, the text is that of a refused connection.
  const int err = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
  return pa_strerror(err);
}

void Connection::drop_context() {
  if (context_ == nullptr) return;
  // The state callback is removed first, so disconnecting does not call back into this object
  // while it is torn down.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

Result<pa_context*> Connection::ready_context(Lock& lock) {
  // A ready context is reused; any other state, including a failed or terminated one, leads to a
  // fresh context.
  if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
  drop_context();

  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, client_name_.c_str());
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_),
                                          client_name_.c_str(), props);
  pa_proplist_free(props);
  if (context_ == nullptr) return Error("cannot create a PulseAudio context");
  pa_context_set_state_callback(context_, on_context_state, this);

  // Never start a sound server behind the user's back.
  if (pa_context_connect(context_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0) {
    Error error(last_error());
    drop_context();
    return error;
  }
  auto settled = [this] {
    const pa_context_state_t state = pa_context_get_state(context_);
    // Waiting ends at READY or at any state that can no longer reach it, such as FAILED or
    // TERMINATED.
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!wait(lock, settled)) {
    drop_context();
    return Error("the PulseAudio server did not answer in time");
  }
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    Error error(last_error());
    drop_context();
    return error;
  }
  return context_;
}

bool Connection::wait(Lock& /*lock*/, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout) {
  // When already done, no timer is armed.
  if (done()) return true;
  Deadline deadline{this};
  struct timeval when {};
  pa_gettimeofday(&when);
  // The deadline is an absolute time: now plus, for the default 5000 ms, 5,000,000 microseconds.
  pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
  // The timer fires on the loop thread. pa_threaded_mainloop_wait releases the lock while blocked
  // and retakes it before returning, so loop callbacks can run in the meantime.
  pa_time_event* event = api->time_new(api, &when, on_deadline, &deadline);
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(mainloop_);
  // The timer is freed before deadline leaves scope, since the timer points at that stack object.
  api->time_free(event);
  // done() is checked once more, so a condition that became true together with the deadline still
  // counts as finished.
  return done();
}

bool Connection::wait_operation(Lock& lock, pa_operation* operation,
                                std::chrono::milliseconds timeout) {
  // A null operation, from a request libpulse could not start, counts as not finished.
  if (operation == nullptr) return false;
  pa_operation_set_state_callback(
      operation, [](pa_operation*, void* self) { static_cast<Connection*>(self)->signal(); }, this);
  const bool finished = wait(
      lock, [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
      timeout);
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  // A timed-out operation is cancelled so its reply callback does not run later against the
  // caller's stack data.
  if (!finished) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return finished;
}

}  // namespace sayloom::platform::pulse
