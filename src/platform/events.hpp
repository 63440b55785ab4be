// Events of the desktop shell: named notifications with a JSON payload,
// broadcast to every loaded page and to native listeners.
//
// `EventBus` is the platform-neutral part that both shells use: it keeps the
// native listeners and hands each emitted event to a page sink (the real
// shell posts it to every loaded web view; the fake records it).
//
// Threads: `emit`, `listen` and `unlisten` may be called from any thread.
// Native listeners run synchronously on the emitting thread, in the order
// they were added, before `emit` returns; the page sink is called after
// them, also on the emitting thread (it must post to the UI thread itself).
// One internal mutex guards the listener table; it is never held while a
// listener or the sink runs, so a listener may listen, unlisten or emit.
#pragma once

#include "core/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::platform {

using EventHandler = std::function<void(const nlohmann::json& payload)>;
using ListenerId = std::uint64_t;

// Receives every emitted event for the pages; returns an error when the
// event could not be handed on (for instance the event loop is gone).
using PageEventSink = std::function<Result<void>(std::string_view event, const nlohmann::json& payload)>;

class EventBus {
 public:
  explicit EventBus(PageEventSink page_sink = {});

  ListenerId listen(std::string event, EventHandler handler);
  void unlisten(ListenerId id);
  // Runs the native listeners of `event`, then hands it to the page sink.
  // The result is the sink's result (native listeners cannot fail).
  Result<void> emit(std::string_view event, const nlohmann::json& payload);

  // Replaces the page sink (set once by the shell while it is being built).
  void set_page_sink(PageEventSink sink);

 private:
  struct Listener {
    ListenerId id;
    std::string event;
    std::shared_ptr<EventHandler> handler;
  };
  std::mutex mutex_;
  ListenerId next_id_ = 1;
  std::vector<Listener> listeners_;
  PageEventSink page_sink_;
};

}  // namespace sayloom::platform
