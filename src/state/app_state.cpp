/*
 * Builds the one AppState, with a lock of its own around each slot, and copies the settings.
 */
#include "state/app_state.hpp"

#include <utility>

namespace sayloom::state {

AppState make_app_state(config::Config config, std::shared_ptr<net::HttpClient> http) {
  AppState state;
  // Each slot gets its own AsyncMutex, so holding one never blocks another. The initial values are
  // false, absent optionals and an ActiveRecording with every field empty.
  state.recording = std::make_shared<rt::AsyncMutex<bool>>(false);
  state.translate_target = std::make_shared<rt::AsyncMutex<std::optional<std::string>>>();
  state.active_recording = std::make_shared<rt::AsyncMutex<ActiveRecording>>();
  state.config = std::make_shared<rt::AsyncMutex<config::Config>>(std::move(config));
  state.selection = std::make_shared<rt::AsyncMutex<std::optional<std::string>>>();
  state.saved_clipboard = std::make_shared<rt::AsyncMutex<std::optional<std::string>>>();
  state.http = std::move(http);
  return state;
}

config::Config clone_config(const config::Config& config) {
  config::Config copy = config;  // every field is a value type: the copy shares nothing
  return copy;
}

rt::Task<config::Config> clone_config(Slot<config::Config> slot) {
  // The copy is made while the lock is held. The guard is released when the coroutine finishes.
  auto guard = co_await slot->lock();
  co_return clone_config(*guard);
}

}  // namespace sayloom::state
