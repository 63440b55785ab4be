/*
 * Asks the platform's autostart facility whether start at login is on, and enables or disables it
 * only when that differs from the setting. Every failure is logged as a warning and never
 * returned.
 */
#include "lib/autostart.hpp"

#include "core/debug.hpp"
#include "log/log.hpp"
#include "platform/autostart.hpp"

namespace sayloom::lib {

void align_autostart(platform::App& app, bool launch_at_login) {
  platform::Autostart* autostart = app.autostart();
  // With no facility, only a wanted enable is reported. A wanted disable already matches the
  // state.
  if (autostart == nullptr) {
    if (launch_at_login) log::warn(log::kLib, "autostart enable failed: {}", dbg(Error("autostart plugin not registered")));
    return;
  }
  auto query = autostart->is_enabled();
  // For example, if the query fails while the setting is on, an enable is attempted. If the
  // setting is off, nothing is done.
  const bool enabled = query.ok() && *query;  // a failed query counts as not enabled
  if (launch_at_login && !enabled) {
    if (auto r = autostart->enable(); !r.ok()) log::warn(log::kLib, "autostart enable failed: {}", dbg(r.error()));
  } else if (!launch_at_login && enabled) {
    if (auto r = autostart->disable(); !r.ok()) log::warn(log::kLib, "autostart disable failed: {}", dbg(r.error()));
  }
}

}  // namespace sayloom::lib
