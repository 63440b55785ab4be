/*
 * Implements the in-memory hotkey desktop. Managers made by factory() register ids into the
 * system's shared set and also remember their own, so unregistering and the destructor release
 * only what that manager took. press and release queue events only for registered ids; pump moves
 * every queued event to a second queue, and next_event hands them out one at a time. All state
 * lives in FakeHotkeySystem under its one mutex, which every manager call takes.
 */
#include "platform/fake/hotkeys/fake_hotkeys.hpp"

#include <fmt/format.h>

#include <utility>

namespace sayloom::platform::fake {

class FakeHotkeySystem::Manager final : public HotkeyManager {
 public:
  explicit Manager(FakeHotkeySystem& system) : system_(system) {}

  // Releases every id this manager still holds, as if its registrations vanished with it; the call
  // log is left as it is.
  ~Manager() override {
    std::lock_guard lock(system_.mutex_);
    for (std::uint32_t id : mine_) system_.registered_.erase(id);
  }

  Result<void> register_hotkey(const hotkey::ParsedHotkey& hotkey) override {
    std::lock_guard lock(system_.mutex_);
    // Logged before any check, so failed registrations appear too; an id of 255 is logged as
    // "register 0xff".
    system_.calls_.push_back(fmt::format("register {:#x}", hotkey.id));
    // An id held by another program, or already registered by any manager including this one, is
    // refused.
    if (system_.held_elsewhere_.contains(hotkey.id) || system_.registered_.contains(hotkey.id)) {
      return Error("hotkey already registered");
    }
    system_.registered_.insert(hotkey.id);
    mine_.insert(hotkey.id);
    return ok();
  }

  Result<void> unregister_hotkey(const hotkey::ParsedHotkey& hotkey) override {
    std::lock_guard lock(system_.mutex_);
    system_.calls_.push_back(fmt::format("unregister {:#x}", hotkey.id));
    // Only ids this manager registered can be unregistered; another manager's id fails here.
    if (!mine_.contains(hotkey.id)) return Error("hotkey not registered");
    mine_.erase(hotkey.id);
    system_.registered_.erase(hotkey.id);
    // With fail_unregister set, the id has already been released when the error is returned.
    if (system_.unregister_failure_) return Error(*system_.unregister_failure_);
    return ok();
  }

  void pump() override {
    std::lock_guard lock(system_.mutex_);
    ++system_.pumps_;
    // Moves all queued events in order; events that arrive after this pump wait for the next one.
    while (!system_.delivered_.empty()) {
      system_.pumped_.push_back(system_.delivered_.front());
      system_.delivered_.pop_front();
    }
  }

  std::optional<HotkeyEvent> next_event() override {
    std::lock_guard lock(system_.mutex_);
    if (system_.pumped_.empty()) return std::nullopt;
    HotkeyEvent event = system_.pumped_.front();
    system_.pumped_.pop_front();
    return event;
  }

 private:
  FakeHotkeySystem& system_;
  // Ids this manager registered, so the destructor and unregister_hotkey never touch another
  // manager's.
  std::set<std::uint32_t> mine_;
};

HotkeyManagerFactory FakeHotkeySystem::factory() {
  // The lambda captures this, so the system must outlive the factory and every manager; each
  // attempt is logged as "create" before the failure check.
  return [this]() -> Result<std::unique_ptr<HotkeyManager>> {
    std::lock_guard lock(mutex_);
    calls_.push_back("create");
    if (create_failure_) return Error(*create_failure_);
    return std::unique_ptr<HotkeyManager>(std::make_unique<Manager>(*this));
  };
}

void FakeHotkeySystem::fail_create(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  create_failure_ = std::move(text);
}

void FakeHotkeySystem::hold_elsewhere(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  held_elsewhere_.insert(id);
}

void FakeHotkeySystem::release_elsewhere(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  held_elsewhere_.erase(id);
}

void FakeHotkeySystem::fail_unregister(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  unregister_failure_ = std::move(text);
}

bool FakeHotkeySystem::press(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // Only ids that some manager registered produce an event; any other id returns false and queues
  // nothing.
  if (!registered_.contains(id)) return false;
  delivered_.push_back({id, HotkeyEvent::State::Pressed});
  return true;
}

bool FakeHotkeySystem::release(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  if (!registered_.contains(id)) return false;
  delivered_.push_back({id, HotkeyEvent::State::Released});
  return true;
}

std::set<std::uint32_t> FakeHotkeySystem::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

std::vector<std::string> FakeHotkeySystem::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeHotkeySystem::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::size_t FakeHotkeySystem::pending_events() const {
  std::lock_guard lock(mutex_);
  // Counts events in both queues, whether pumped or not.
  return delivered_.size() + pumped_.size();
}

std::size_t FakeHotkeySystem::pumps() const {
  std::lock_guard lock(mutex_);
  return pumps_;
}

}  // namespace sayloom::platform::fake
