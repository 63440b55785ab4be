#include "platform/linux/atspi/focus_search.hpp"

#include <glib.h>
#include <atspi/atspi-constants.h>

#include <filesystem>
#include <optional>
#include <string>

namespace sayloom::platform::atspi {
namespace {

// How a step of the search ended.
struct Found {
  std::optional<ObjectRef> focused;
  StateSet states;  // the focused object's states
};

class Search {
 public:
  Search(A11yClient& client, int node_budget) : client_(client), budget_(node_budget) {}

  bool out_of_budget() const { return visited_ > budget_; }

  // The first FOCUSED object below `root` (not `root` itself) in a
  // depth-first walk, or none.
  Found walk_below(const ObjectRef& root) {
    std::vector<ObjectRef> stack;
    push_children(root, stack, /*socket=*/false);
    while (!stack.empty()) {
      if (++visited_ > budget_) return {};
      const ObjectRef node = std::move(stack.back());
      stack.pop_back();
      auto states = client_.states(node);
      if (!states) continue;
      if (states->has(ATSPI_STATE_FOCUSED)) return {node, *states};
      const bool stateless = states->bits() == 0;
      if (!stateless && !states->has(ATSPI_STATE_SHOWING)) continue;
      if (states->has(ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
      push_children(node, stack, /*socket=*/stateless);
    }
    return {};
  }

  // The deepest FOCUSED object at or below `node` (a focused object or a
  // window); `states` are node's. `collection_first`: ask Collection before
  // walking. Goes down while the object found is neither EDITABLE nor a
  // container that manages its descendants (a list's rows are its business).
  Found deepest(ObjectRef node, StateSet states, bool node_is_focused, bool collection_first) {
    Found best;
    if (node_is_focused) best = {node, states};
    for (int depth = 0; depth < 64; ++depth) {
      if (node_is_focused && (states.has(ATSPI_STATE_EDITABLE) ||
                              states.has(ATSPI_STATE_MANAGES_DESCENDANTS))) {
        break;
      }
      Found next;
      bool collection_answered = false;  // an answer, even an empty one
      if (collection_first || node_is_focused) {
        auto matches = client_.focused_descendants(node);
        collection_answered = matches.ok();
        if (matches && !matches->empty() && !(matches->back() == node)) {
          auto next_states = client_.states(matches->back());
          if (next_states) next = {matches->back(), *next_states};
        }
      }
      if (!collection_answered) next = walk_below(node);
      if (!next.focused) break;
      node = *next.focused;
      states = next.states;
      node_is_focused = true;
      best = next;
    }
    return best;
  }

 private:
  // `socket`: the node reports no states, as a socket does; only then is an
  // empty child list worth a second question.
  void push_children(const ObjectRef& node, std::vector<ObjectRef>& stack, bool socket) {
    auto children = client_.children(node);
    if (!children) return;
    if (children->empty() && socket) {
      // A socket lists nothing but hands out the embedded root at index 0.
      auto embedded = client_.child_at(node, 0);
      if (embedded && *embedded && !(**embedded == node)) stack.push_back(**embedded);
      return;
    }
    // Reverse so that the first child is visited first.
    for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(*it);
  }

  A11yClient& client_;
  int budget_;
  int visited_ = 0;
};

// The executable of process `pid`; none when it cannot be read.
std::optional<std::string> executable_of(std::uint32_t pid) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  std::string text = path.string();
  // A replaced executable still runs under its old name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

}  // namespace

Result<ObjectRef> find_focused(A11yClient& client, const ForegroundExecutable& foreground_executable,
                               int node_budget) {
  auto apps = client.children(A11yClient::registry_root());
  if (!apps) return std::move(apps).error().context("registry");

  struct Window {
    ObjectRef app;
    ObjectRef window;
    StateSet states;
  };
  std::vector<Window> active;
  std::vector<Window> showing;
  for (const ObjectRef& app : *apps) {
    auto windows = client.children(app);
    if (!windows) continue;  // an application that does not answer is skipped
    for (const ObjectRef& window : *windows) {
      auto states = client.states(window);
      if (!states) continue;
      if (states->has(ATSPI_STATE_ACTIVE)) active.push_back({app, window, *states});
      if (states->has(ATSPI_STATE_SHOWING)) showing.push_back({app, window, *states});
    }
  }

  Search search(client, node_budget);
  // GTK (toolkit name "gtk" in GTK 3) marks only the focused widget, a short
  // walk away, while its Collection would go through every row of its lists:
  // walk first there.
  const auto collection_first = [&](const ObjectRef& app) {
    auto toolkit = client.toolkit_of(app);
    return !toolkit || g_ascii_strcasecmp(toolkit->c_str(), "gtk") != 0;
  };
  for (const Window& w : active) {
    Found found = search.deepest(w.window, w.states, w.states.has(ATSPI_STATE_FOCUSED),
                                 collection_first(w.app));
    if (found.focused) return *found.focused;
    if (search.out_of_budget()) return Error("too many accessible objects");
  }
  if (!active.empty()) return Error("nothing has the focus");
  const std::optional<std::string> executable =
      foreground_executable ? foreground_executable() : std::nullopt;
  if (!executable) return Error("no window on the accessibility bus is active, and the foreground window's program is unknown");

  // No toolkit names its window active: the foreground program's windows.
  std::optional<ObjectRef> fallback;
  bool any = false;
  for (const Window& w : showing) {
    auto pid = client.process_of(w.app.bus_name);
    if (!pid || executable_of(*pid) != executable) continue;
    any = true;
    Found found = search.deepest(w.window, w.states, w.states.has(ATSPI_STATE_FOCUSED),
                                 collection_first(w.app));
    if (found.focused && found.states.has(ATSPI_STATE_EDITABLE)) return *found.focused;
    if (found.focused && !fallback) fallback = found.focused;
    if (search.out_of_budget()) return Error("too many accessible objects");
  }
  if (fallback) return *fallback;
  if (any) return Error("nothing has the focus");
  // Firefox and Chromium join the bus only when the desktop's accessibility
  // switch was on when they started (Chromium: only with
  // --force-renderer-accessibility); xterm and its kin never do.
  const std::string program = std::filesystem::path(*executable).filename().string();
  return Error("the active window's application (" + program + ") is not on the accessibility bus");
}

}  // namespace sayloom::platform::atspi
