/*
 * Keeps a list of named listeners and one page sink; emit calls every listener registered for the
 * event, in registration order, and then hands the event to the sink. Each id comes from a
 * counter, so unlisten removes the registration with that id.
 */
#include "platform/events.hpp"

#include <algorithm>
#include <memory>

namespace sayloom::platform {

EventBus::EventBus(PageEventSink page_sink) : page_sink_(std::move(page_sink)) {}

ListenerId EventBus::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_id_++;
  // Handlers are shared so that a snapshot taken by emit keeps one alive even if it is unlistened
  // while it runs.
  listeners_.push_back({id, std::move(event), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void EventBus::set_page_sink(PageEventSink sink) {
  std::lock_guard lock(mutex_);
  page_sink_ = std::move(sink);
}

Result<void> EventBus::emit(std::string_view event, const nlohmann::json& payload) {
  // Copy what is needed under the lock, call it without: a listener may
  // listen, unlisten or emit in turn.
  std::vector<std::shared_ptr<EventHandler>> matching;
  PageEventSink sink;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l.event == event) matching.push_back(l.handler);
    }
    sink = page_sink_;
  }
  for (const auto& handler : matching) (*handler)(payload);
  if (!sink) return ok();
  return sink(event, payload);
}

}  // namespace sayloom::platform
