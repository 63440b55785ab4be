// A system-hotkey facility in memory, for tests.
//
// FakeHotkeySystem stands for the desktop: managers made by its factory
// register into it, a test presses and releases registered combinations,
// and failures are scripted:
//   - fail_create(text): the next managers cannot be created;
//   - hold_elsewhere(id): another program holds the combination, so
//     registering it fails with "hotkey already registered";
//   - fail_unregister(text): unregistering fails (the registration goes all
//     the same, as a vanished one would).
// A press of a combination that no manager registered reaches nobody, as on
// a real desktop. Pressed and released events are handed to the manager
// when it pumps, as the real one gets them only then.
//
// Threads: any thread; one mutex guards everything and is never held while
// test code runs.
#pragma once

#include "platform/hotkey_manager.hpp"

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sayloom::platform::fake {

class FakeHotkeySystem {
 public:
  // Makes managers bound to this system (which must outlive them).
  HotkeyManagerFactory factory();

  void fail_create(std::optional<std::string> text);
  void hold_elsewhere(std::uint32_t id);
  void release_elsewhere(std::uint32_t id);
  void fail_unregister(std::optional<std::string> text);

  // The user presses / releases a combination: false when nobody registered
  // it (no event).
  bool press(std::uint32_t id);
  bool release(std::uint32_t id);

  // Ids registered by managers of this system.
  std::set<std::uint32_t> registered() const;
  // "create", "register 0x8003e", "unregister 0x90022" in call order
  // (failed calls are recorded too).
  std::vector<std::string> calls() const;
  void clear_calls();
  // Events delivered but not yet taken by a manager's next_event.
  std::size_t pending_events() const;
  // Times a manager pumped.
  std::size_t pumps() const;

 private:
  class Manager;
  friend class Manager;

  mutable std::mutex mutex_;
  std::optional<std::string> create_failure_;
  std::optional<std::string> unregister_failure_;
  std::set<std::uint32_t> held_elsewhere_;
  std::set<std::uint32_t> registered_;
  std::vector<std::string> calls_;
  std::deque<HotkeyEvent> delivered_;  // waiting for the next pump
  std::deque<HotkeyEvent> pumped_;     // waiting for next_event
  std::size_t pumps_ = 0;
};

}  // namespace sayloom::platform::fake
