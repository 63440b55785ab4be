// A key state that tests set by hand: keys are down until released.
//
// Threads: any thread; one mutex guards the set of keys and the query count.
#pragma once

#include "platform/key_state.hpp"

#include <cstddef>
#include <mutex>
#include <set>

namespace sayloom::platform::fake {

class FakeKeyState final : public KeyState {
 public:
  bool is_down(std::uint16_t vk) override;
  // Whether a hotkey's key counts as down (set_hotkey_key_down), apart from
  // the keys pressed by code.
  bool hotkey_key_down() override;
  void set_hotkey_key_down(bool down);

  void press(std::uint16_t vk);
  void release(std::uint16_t vk);
  // How many times is_down was asked (to tell a poll happened).
  std::size_t queries() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::uint16_t> down_;
  bool hotkey_key_down_ = false;
  std::size_t queries_ = 0;
};

}  // namespace sayloom::platform::fake
