// System-wide hotkeys: a manager holds the registrations of one thread and
// reports their presses and releases.
//
// A hotkey is registered by its parsed form (hotkey/hotkey_text.hpp): the
// manager derives the key it grabs from `key` through its own map (keys it
// has no code for fail to register) and always asks the system not to
// repeat a held key, so one physical press gives one pressed event. Events
// carry the hotkey's `id`.
//
// Threads: a manager is created on the thread that will use it and is used
// by that thread only (register, unregister, pump, next_event); the system
// delivers presses only while that thread pumps. No locks.
#pragma once

#include "core/error.hpp"
#include "hotkey/hotkey_text.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace sayloom::platform {

struct HotkeyEvent {
  enum class State { Pressed, Released };
  std::uint32_t id = 0;
  State state = State::Pressed;

  friend bool operator==(const HotkeyEvent&, const HotkeyEvent&) = default;
};

class HotkeyManager {
 public:
  virtual ~HotkeyManager() = default;

  // Registers the combination for this manager. Fails with a printable
  // error when the key has no code in the manager's map, when the
  // combination is already registered (by this manager or another
  // program), or when the system refuses. A failed registration leaves
  // nothing registered for the combination.
  virtual Result<void> register_hotkey(const hotkey::ParsedHotkey& hotkey) = 0;

  // Removes a registration made by this manager.
  virtual Result<void> unregister_hotkey(const hotkey::ParsedHotkey& hotkey) = 0;

  // Takes in what the system delivered since the last call (never blocks)
  // and queues the resulting events.
  virtual void pump() = 0;

  // The oldest queued event, if any (never blocks).
  virtual std::optional<HotkeyEvent> next_event() = 0;
};

// Creates a manager on the calling thread, or a printable error.
using HotkeyManagerFactory = std::function<Result<std::unique_ptr<HotkeyManager>>()>;

}  // namespace sayloom::platform
