// Finding the accessible that has the keyboard focus. AT-SPI has no "focused
// object" call: the search takes the top-level windows in the ACTIVE state
// among all registered applications and, in each, follows the focus down to
// the deepest FOCUSED object. Toolkits mark every container on the way to
// the focus as FOCUSED too (a web view's scroll pane and document around its
// text area), so the outermost focused object is rarely the one that takes
// text.
//
// Per window:
//   - The first focused object: for GTK applications a depth-first walk
//     (GTK marks only the focused widget, a short walk away, while its
//     Collection would go through every row of its lists); for the others
//     (Firefox, Chromium, ...) Collection.GetMatches for FOCUSED on the
//     window, one call for the whole process, whose last match in document
//     order is the deepest.
//   - Then deeper, while the object found is neither EDITABLE nor a
//     container that manages its descendants: GetMatches on it; where it
//     has no Collection, the walk below it.
// The walk skips subtrees that report states but not SHOWING, and the
// transient children of containers that manage their descendants; objects
// that report no state at all (a WebKitGTK view's socket and the web
// process's root that it embeds) are walked, and such an object that lists
// no children is asked for its child at index 0 (a socket answers only that).
// At most `node_budget` objects are visited by the walks.
//
// Some toolkits never mark their window ACTIVE (Chromium). When no window is
// ACTIVE and the executable of the foreground window's process is known, the
// SHOWING windows of the applications run by that executable are searched
// instead; a window whose focus is EDITABLE wins over one whose focus is not.
// When that program has no window on the bus the error says so, naming it
// ("the active window's application (firefox-esr) is not on the
// accessibility bus").
//
// Threads: the AT-SPI thread (uses its A11yClient).
#pragma once

#include "platform/linux/atspi/a11y_client.hpp"

#include <functional>
#include <optional>
#include <string>

namespace sayloom::platform::atspi {

inline constexpr int kDefaultNodeBudget = 2000;

// The foreground window's executable path, none when unknown; asked only
// when no window is ACTIVE. Without it only ACTIVE windows count.
using ForegroundExecutable = std::function<std::optional<std::string>()>;

Result<ObjectRef> find_focused(A11yClient& client, const ForegroundExecutable& foreground_executable = {},
                               int node_budget = kDefaultNodeBudget);

}  // namespace sayloom::platform::atspi
