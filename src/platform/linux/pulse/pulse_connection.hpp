// One connection to the PulseAudio server (also PipeWire's PulseAudio
// server): a libpulse threaded main loop with its own thread, and a context
// that is (re)connected on demand.
//
// Threads: every member may be called from any thread except the main-loop
// thread itself (callbacks run there). Locks: the main loop's lock, taken by
// `Lock`; it is held while talking to the server and by libpulse while it
// runs any callback, so callbacks registered under it never run concurrently
// with code holding it.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace sayloom::platform::pulse {

class Connection {
 public:
  // `server`: a PulseAudio server address ("unix:/run/.../native"); nullopt
  // for the user's default server.
  static Result<std::shared_ptr<Connection>> start(std::string client_name,
                                                   std::optional<std::string> server);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Holds the main loop's lock (a no-op on the main-loop thread, where
  // libpulse already holds it).
  class Lock {
   public:
    explicit Lock(Connection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
    bool locked_;
  };

  // The context, connected and ready; connects (again) when it is not.
  // Call with a Lock held.
  Result<pa_context*> ready_context(Lock& lock);

  // Waits, with the lock held, until `done()` is true; false when the
  // server did not get there within `timeout`. Callbacks that change what
  // `done` looks at must call signal().
  bool wait(Lock& lock, const std::function<bool()>& done,
            std::chrono::milliseconds timeout = kServerTimeout);
  // Waits for an operation to finish (and unreferences it); false on time-out
  // (the operation is then cancelled).
  bool wait_operation(Lock& lock, pa_operation* operation,
                      std::chrono::milliseconds timeout = kServerTimeout);

  // Wakes every wait(); call from libpulse callbacks.
  void signal();

  // The text of the context's last error.
  std::string last_error() const;

  static constexpr std::chrono::milliseconds kServerTimeout{5000};

 private:
  Connection(std::string client_name, std::optional<std::string> server,
             pa_threaded_mainloop* mainloop);
  void drop_context();

  const std::string client_name_;
  const std::optional<std::string> server_;
  pa_threaded_mainloop* mainloop_;
  pa_context* context_ = nullptr;  // guarded by the main-loop lock
};

}  // namespace sayloom::platform::pulse
