/*
 * Releases and restores the hotkey thread's two grabs around a page's hotkey capture. hold
 * unregisters only on the first request and merely moves the deadline afterwards. end registers
 * whatever bindings are still set, and end_if_expired ends the pause once the deadline has passed.
 * Bindings refers to the thread's own optionals, so clearing one here clears it there.
 */
#include "hotkey/thread/capture_pause.hpp"

#include "log/log.hpp"

namespace sayloom::hotkey {

void CapturePause::hold(platform::HotkeyManager& manager, Bindings bindings, rt::TimePoint now) {
  if (!until_) {
    for (std::optional<ParsedHotkey>* binding : {&bindings.dictation, &bindings.selection}) {
      if (*binding) (void)manager.unregister_hotkey(**binding);  // a vanished grab is released already
    }
    log::info(log::kHotkey, "hotkeys released while a hotkey is entered");
  }
  // For example, hold at 10 s and again at 12 s leaves the deadline at 15 s, and expiry fires at
  // the first check at or after 15 s.
  until_ = now + kLease;
}

void CapturePause::end(platform::HotkeyManager& manager, Bindings bindings, std::string_view reason) {
  if (!until_) return;
  until_.reset();
  for (std::optional<ParsedHotkey>* binding : {&bindings.dictation, &bindings.selection}) {
    if (!*binding) continue;
    if (Result<void> taken = manager.register_hotkey(**binding); !taken) {
      log::error(log::kHotkey, "hotkey id={} could not be taken back ({}) \u2014 it stays inactive", (*binding)->id,
                 taken.error());
      // Cleared so that later pauses and ends skip this binding instead of unregistering or
      // retrying it.
      binding->reset();
    }
  }
  log::info(log::kHotkey, "hotkeys taken back ({})", reason);
}

void CapturePause::end_if_expired(platform::HotkeyManager& manager, Bindings bindings, rt::TimePoint now) {
  if (until_ && now >= *until_) end(manager, bindings, "the capture timed out");
}

}  // namespace sayloom::hotkey
