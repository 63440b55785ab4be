// Brings start at login in line with the `launch_at_login` setting: at start
// and after the settings are saved.
//
// A state that cannot be asked counts as not enabled; a missing autostart
// plugin fails an enable. Failures are only logged (WARN, sayloom_lib,
// "autostart enable failed: {:?}" / "autostart disable failed: {:?}").
//
// Threads: any thread; a few blocking file operations through the autostart
// facility. Takes no locks.
#pragma once

#include "platform/shell.hpp"

namespace sayloom::lib {

void align_autostart(platform::App& app, bool launch_at_login);

}  // namespace sayloom::lib
