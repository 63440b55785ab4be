// The program's windows as the X server ($DISPLAY) sees them, found by
// title (the first in a depth-first walk from the root window). Each call
// opens its own connection and closes it again.
//
// Windows come and go while the tree is walked; a query on one that just
// went away is not a failure of the test, so these functions install an
// X error handler that ignores errors (Xlib's default would end the
// process).
//
// No Xlib types here: test files can include this header in any order.
//
// Threads: the test's thread; no locks.
#pragma once

#include <string>

namespace sayloom::testing::x11 {

// A window with this title exists (mapped or not).
bool window_exists(const std::string& title);
// A window with this title is mapped and viewable.
bool window_viewable(const std::string& title);
// The window manager names the window with this title active
// (_NET_ACTIVE_WINDOW).
bool window_is_active(const std::string& title);
// A context menu is open: a viewable window of the type
// _NET_WM_WINDOW_TYPE_POPUP_MENU (toolkits mark their pop-up menus so).
bool popup_menu_viewable();
// Asks the window with this title to close, as a window manager's close
// button would (WM_DELETE_WINDOW); false when there is none.
bool close_window(const std::string& title);

}  // namespace sayloom::testing::x11
