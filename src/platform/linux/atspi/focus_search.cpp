#include "platform/linux/atspi/focus_search.hpp"

#include <glib.h>
#include <atspi/atspi-constants.h>

namespace sayloom::platform::atspi {

Result<ObjectRef> find_focused(A11yClient& client, int node_budget) {
  auto apps = client.children(A11yClient::registry_root());
  if (!apps) return std::move(apps).error().context("registry");

  std::vector<ObjectRef> active_windows;
  for (const ObjectRef& app : *apps) {
    auto windows = client.children(app);
    if (!windows) continue;  // an application that does not answer is skipped
    for (const ObjectRef& window : *windows) {
      auto states = client.states(window);
      if (states && states->has(ATSPI_STATE_ACTIVE)) active_windows.push_back(window);
    }
  }
  if (active_windows.empty()) return Error("no active window");

  int visited = 0;
  for (const ObjectRef& window : active_windows) {
    std::vector<ObjectRef> stack = {window};
    while (!stack.empty()) {
      if (++visited > node_budget) return Error("too many accessible objects");
      const ObjectRef node = std::move(stack.back());
      stack.pop_back();
      auto states = client.states(node);
      if (!states) continue;
      if (states->has(ATSPI_STATE_FOCUSED)) return node;
      const bool is_window = node == window;
      if (!is_window && !states->has(ATSPI_STATE_SHOWING)) continue;
      if (states->has(ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
      auto children = client.children(node);
      if (!children) continue;
      // Reverse so that the first child is visited first.
      for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(*it);
    }
  }
  return Error("nothing has the focus");
}

}  // namespace sayloom::platform::atspi
