// Finding the accessible that has the keyboard focus. AT-SPI has no "focused
// object" call: the search looks for top-level windows in the ACTIVE state
// among all registered applications and walks each depth-first for the
// FOCUSED state, skipping subtrees that are not SHOWING and the transient
// children of containers that manage their descendants. At most
// `node_budget` objects are visited.
//
// Threads: the AT-SPI thread (uses its A11yClient).
#pragma once

#include "platform/linux/atspi/a11y_client.hpp"

namespace sayloom::platform::atspi {

inline constexpr int kDefaultNodeBudget = 2000;

Result<ObjectRef> find_focused(A11yClient& client, int node_budget = kDefaultNodeBudget);

}  // namespace sayloom::platform::atspi
