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
  if (*on) return;  // on already: the user's choice, or this program's before
  if (Result<void> turned = control_->set_enabled(true); !turned) {
    warn_once(turned.error());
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

void AccessibilitySwitchKeeper::watcher_off() {
  std::lock_guard lock(mutex_);
  looked_ = false;
}

void AccessibilitySwitchKeeper::on_quit() {
  std::lock_guard lock(mutex_);
  quitting_ = true;  // the watcher thread polls on until the process ends
  if (control_ == nullptr || !turned_on_) return;
  turned_on_ = false;
  if (Result<void> off = control_->set_enabled(false); !off) {
    log::warn(log::kLib, "accessibility switch: {}", dbg(off.error()));
    return;
  }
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
