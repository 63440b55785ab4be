/*
 * Answers key queries from a set of virtual-key codes that press and release change, plus a
 * separate flag for hotkey_key_down. Each is_down call increments a counter that tests read to
 * tell a poll happened; hotkey_key_down is not counted.
 */
#include "platform/fake/key_state/fake_key_state.hpp"

namespace sayloom::platform::fake {

bool FakeKeyState::is_down(std::uint16_t vk) {
  std::lock_guard lock(mutex_);
  ++queries_;
  return down_.contains(vk);
}

bool FakeKeyState::hotkey_key_down() {
  std::lock_guard lock(mutex_);
  return hotkey_key_down_;
}

void FakeKeyState::set_hotkey_key_down(bool down) {
  std::lock_guard lock(mutex_);
  hotkey_key_down_ = down;
}

void FakeKeyState::press(std::uint16_t vk) {
  std::lock_guard lock(mutex_);
  down_.insert(vk);
}

void FakeKeyState::release(std::uint16_t vk) {
  std::lock_guard lock(mutex_);
  down_.erase(vk);
}

std::size_t FakeKeyState::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

}  // namespace sayloom::platform::fake
