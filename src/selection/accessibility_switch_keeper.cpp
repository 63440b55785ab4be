#include "selection/accessibility_switch_keeper.hpp"

#include "core/debug.hpp"
#include "log/log.hpp"
#include "platform/shell.hpp"

namespace sayloom::selection {

void AccessibilitySwitchKeeper::watcher_on() {
  std::lock_guard lock(mutex_);
  if (control_ == nullptr || looked_ || quitting_) return;
  looked_ = true;
  Result<bool> on = control_->is_enabled();
  if (!on) {
    warn_once(on.error());
    return;
  }
  if (*on) {
    // On already: the user's choice, this run's own from before, or an
    // earlier run's that ended without quitting (the note says so).
    if (!turned_on_ && note_present()) {
      turned_on_ = true;
      log::info(log::kLib, "{}", kLeftOnLine);
    }
    return;
  }
  // Noted first: a run killed right after turning it on still leaves the note.
  if (note_) {
    if (Result<void> noted = note_->write(); !noted) log::warn(log::kLib, "accessibility switch: {}", dbg(noted.error()));
  }
  if (Result<void> turned = control_->set_enabled(true); !turned) {
    warn_once(turned.error());
    turned_on_ = false;
    forget_note();
    return;
  }
  turned_on_ = true;
  log::info(log::kLib, "{}", kSwitchedOnLine);
}

void AccessibilitySwitchKeeper::warn_once(const Error& error) {
  if (warned_) return;
  warned_ = true;
  log::warn(log::kLib, "accessibility switch: {}", dbg(error));
}

bool AccessibilitySwitchKeeper::note_present() { return note_ && note_->present(); }

void AccessibilitySwitchKeeper::forget_note() {
  if (!note_) return;
  if (Result<void> removed = note_->remove(); !removed) {
    log::warn(log::kLib, "accessibility switch: {}", dbg(removed.error()));
  }
}

void AccessibilitySwitchKeeper::watcher_off() {
  std::lock_guard lock(mutex_);
  looked_ = false;
}

void AccessibilitySwitchKeeper::on_quit() {
  std::lock_guard lock(mutex_);
  if (quitting_) return;
  quitting_ = true;  // the watcher thread polls on until the process ends
  if (control_ == nullptr) return;
  if (!turned_on_) {
    // An earlier run's note that the watcher has not taken over (it did not
    // look, or could not read the switch) is handled here as it would have.
    if (!note_present()) return;
    Result<bool> on = control_->is_enabled();
    if (!on) {
      log::warn(log::kLib, "accessibility switch: {}", dbg(on.error()));
      return;
    }
    if (!*on) {
      forget_note();  // the user turned it off since
      return;
    }
  }
  turned_on_ = false;
  if (Result<void> off = control_->set_enabled(false); !off) {
    // The note stays: the next run's quit tries again.
    log::warn(log::kLib, "accessibility switch: {}", dbg(off.error()));
    return;
  }
  forget_note();
  log::info(log::kLib, "{}", kSwitchedOffLine);
}

AccessibilitySwitchKeeper* accessibility_switch_keeper(platform::App& app) {
  auto keeper = app.try_state<AccessibilitySwitchKeeper>();
  return keeper ? keeper.get() : nullptr;
}

void on_quit(platform::App& app) {
  if (AccessibilitySwitchKeeper* keeper = accessibility_switch_keeper(app)) keeper->on_quit();
}

}  // namespace sayloom::selection
