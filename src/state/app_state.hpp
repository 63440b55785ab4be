// AppState: the one record of mutable state shared by the main thread, the
// runtime's tasks and the plain threads. Created once at set-up and kept
// until the process ends.
//
// Slots, in this order (1-6 each behind its own one-permit async lock):
//   1 recording          bool: a dictation recording counts as running
//   2 translate_target   language code armed for the next dictation
//   3 active_recording   the recording in progress (all fields empty when none)
//   4 config             the live settings
//   5 selection          selection text captured for the heads-up window
//   6 saved_clipboard    clipboard text to put back after a capture
//   7 http               the shared HTTP client (no lock)
//
// Lock discipline: hold a slot's lock only to read, copy or replace its value
// (exceptions: the config lock while config.json is written, the
// active_recording lock while the popup is shown and "recording-started"
// emitted); never hold two of these locks at once. Tasks use `co_await
// slot->lock()`; plain threads (set-up, selection watcher) use
// `slot->lock_blocking()`, never from a runtime worker. A task that needs a
// slot beyond its borrow of AppState copies the slot's shared_ptr.
//
// Threads: an AppState is built once on the main thread and then only read
// (its handles never change); the values behind the handles are reached
// only through their locks.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "config/config.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"

namespace sayloom::net {
// The shared HTTP client (defined by the backend client module).
class HttpClient;
}  // namespace sayloom::net

namespace sayloom::state {

// The recording in progress: all four fields filled by a start, all taken by
// a stop. The signal types are those of the recorder thread's stop channel
// (empty messages) and its one-shot "WAV finalised" signal.
struct ActiveRecording {
  std::optional<rt::OneshotReceiver<std::monostate>> finalize_rx;
  std::optional<rt::Sender<std::monostate>> stop_tx;
  std::optional<std::filesystem::path> wav_path;  // empty: no recording in progress
  std::optional<rt::TimePoint> started_at;        // monotonic time of registration
};

template <class T>
using Slot = std::shared_ptr<rt::AsyncMutex<T>>;

struct AppState {
  Slot<bool> recording;
  Slot<std::optional<std::string>> translate_target;
  Slot<ActiveRecording> active_recording;
  Slot<config::Config> config;
  Slot<std::optional<std::string>> selection;
  Slot<std::optional<std::string>> saved_clipboard;
  std::shared_ptr<net::HttpClient> http;
};

// The state at set-up: recording false, the optional texts absent, no active
// recording, `config` as load_config returned it, and the shared client.
AppState make_app_state(config::Config config, std::shared_ptr<net::HttpClient> http);

// An independent copy of the settings: take it under the config lock and
// release the lock at once; the copy is then used without any lock.
config::Config clone_config(const config::Config& config);

// Takes the config lock, copies the settings and releases the lock.
// Threads: a task on any executor.
rt::Task<config::Config> clone_config(Slot<config::Config> slot);

}  // namespace sayloom::state
