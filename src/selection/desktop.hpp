// What the selection features reach on the desktop besides the text
// insertion (paste/app_text_insertion.hpp): the key state for the modifier
// wait, the window focus for the target window and the accessibility switch
// that the watcher keeps on (with its keeper, registered alongside, whose
// note lives in the state folder of the files registered before,
// platform/app_files.hpp). Registered once by the set-up in the
// application's managed state; either may be missing (no modifier wait, no
// target window then).
//
// The application whose desktop the selection watcher may watch: the one
// whose set-up registered a text insertion (paste/app_text_insertion.hpp)
// before its desktop here. The watcher thread asks this before it touches
// its application at all, so a set-up without a desktop (tests of other
// parts) starts a thread that ends at once.
//
// Threads: any thread; registration and look-up take the managed-state
// mutex briefly (the first registration stays).
#pragma once

#include "platform/accessibility_switch.hpp"
#include "platform/app_files.hpp"
#include "platform/key_state.hpp"
#include "platform/shell.hpp"
#include "paste/app_text_insertion.hpp"
#include "platform/window_focus.hpp"
#include "selection/accessibility_switch_keeper.hpp"

#include <atomic>
#include <memory>
#include <optional>

namespace sayloom::selection {

struct SelectionDesktop {
  platform::KeyState* key_state = nullptr;
  platform::WindowFocus* window_focus = nullptr;
  // The desktop's accessibility switch, which the watcher keeps on
  // (accessibility_switch_keeper.hpp); none: left alone.
  platform::AccessibilitySwitch* accessibility_switch = nullptr;
};

inline std::atomic<const platform::App*> WATCHED_APP{nullptr};

// Returns false when one was registered before (that one stays).
inline bool register_selection_desktop(platform::App& app, SelectionDesktop desktop) {
  WATCHED_APP.store(paste::app_text_insertion(app).get() != nullptr ? &app : nullptr);
  // The keeper's note lives in the state folder of the registered files (platform/app_files.hpp).
  std::optional<AccessibilitySwitchNote> note;
  if (auto files = app.try_state<platform::AppFiles>()) note = AccessibilitySwitchNote::in_state_dir(files->env, files->files);
  (void)app.manage(std::make_shared<AccessibilitySwitchKeeper>(desktop.accessibility_switch, std::move(note)));
  return app.manage(std::make_shared<SelectionDesktop>(desktop));
}

// The registered pieces; both null when nothing was registered.
inline SelectionDesktop selection_desktop(platform::App& app) {
  auto registered = app.try_state<SelectionDesktop>();
  return registered ? *registered : SelectionDesktop{};
}

}  // namespace sayloom::selection
