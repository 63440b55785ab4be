/*
 * Polls the dictation hotkey's key until it goes up or a newer press is accepted, telling a hold
 * from a tap. The threshold counts from the watcher's start, not from the press. Only a release
 * after the threshold spawns stop_on_hold_release. Every exit passes through the final
 * live_watchers decrement.
 */
#include "hotkey/thread/hold_watcher.hpp"

#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace sayloom::hotkey {

void hold_watcher(std::uint64_t n, std::uint16_t vk, platform::App* app, std::shared_ptr<const HotkeyDeps> deps,
                  std::shared_ptr<HotkeyThreadShared> shared) {
  rt::Clock& clock = app->runtime().clock();
  const rt::TimePoint start = clock.now();
  bool holding = false;
  for (;;) {
    clock.sleep_blocking(kHoldPoll);
    if (shared->press_counter.load() != n) break;  // a newer press owns the key now
    if (deps->key_state->is_down(vk)) {
      // With exact 25 ms sleeps, the tenth poll, 250 ms in, is the first that can mark a hold. The
      // log line is written once.
      if (!holding && clock.now() - start >= kHoldThreshold) {
        holding = true;
        log::info(log::kHotkey, "hotkey held >{}ms → push-to-talk mode", kHoldThreshold.count());
      }
      continue;
    }
    if (holding) {
      log::info(log::kHotkey, "hold released → stopping recording");
      if (deps->tasks.stop_on_hold_release) {
        // An empty factory means a hold release only logs; the recording is not stopped from here.
        app->runtime().spawn("stop_on_hold_release", deps->tasks.stop_on_hold_release(app));
      }
    }
    break;
  }
  shared->live_watchers.fetch_sub(1);
}

}  // namespace sayloom::hotkey
