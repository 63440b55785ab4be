// The hold watcher: tells a hold (push-to-talk) of the dictation hotkey from
// a tap by polling its main key every 25 ms (see hotkey_thread.hpp).
//
// Threads: the body of one detached watcher thread per accepted dictation
// press whose key can be polled. Reads the press counter (atomic) and the
// key state; takes no lock. Counts itself in shared->live_watchers, which
// the caller increments before starting the thread.
#pragma once

#include "hotkey/thread/hotkey_thread.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace sayloom::hotkey {

inline constexpr std::chrono::milliseconds kHoldPoll{25};
inline constexpr std::chrono::milliseconds kHoldThreshold{250};

void hold_watcher(std::uint64_t n, std::uint16_t vk, platform::App* app, std::shared_ptr<const HotkeyDeps> deps,
                  std::shared_ptr<HotkeyThreadShared> shared);

}  // namespace sayloom::hotkey
