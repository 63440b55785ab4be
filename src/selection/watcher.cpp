/*
 * Polls the focused element of the frontmost program and offers the selection HUD for a usable
 * selection. It takes the HUD down after repeated misses. poll passes its gates and reads the
 * focus, then either calls offer or counts misses. offer stores the selection pair and arms
 * WATCHER_HUD_ARMED. The stamp it keeps lets a later disarm clear only that pair.
 */
#include "selection/watcher.hpp"

#include "core/utf8.hpp"
#include "log/log.hpp"
#include "paste/app_text_insertion.hpp"
#include "runtime/runtime.hpp"
#include "selection/accessibility_switch_keeper.hpp"
#include "selection/desktop.hpp"
#include "selection/selection_globals.hpp"
#include "selection/selection_store.hpp"
#include "state/app_state.hpp"
#include "tray/windows.hpp"

#include <pthread.h>
#include <chrono>

namespace sayloom::selection {
namespace {

constexpr std::chrono::milliseconds kPollInterval{450};
constexpr std::size_t kMinSelectionChars = 12;
constexpr unsigned kMissesToDisarm = 3;

bool hud_visible(platform::App& app) {
  auto window = app.get_window(tray::kSelectionHudLabel);
  if (!window) return false;
  auto visible = window->is_visible();
  return visible.ok() && *visible;
}

}  // namespace

bool is_valid_selection(const paste::FocusInfo& info) {
  if (!info.editable || !info.selected_text) return false;
  const std::string& text = *info.selected_text;
  // For example, "hello world!" has 12 characters and a space, so it passes. "hello-world-again"
  // has no space, so it fails however long it is.
  return char_count(text) >= kMinSelectionChars && text.find(' ') != std::string::npos;
}

std::string focus_signature(const std::string& exe_name, const paste::FocusInfo& info) {
  // The signature leaves out the selected text itself, so changing the selection within one field
  // logs nothing new. A selection appearing or vanishing does change it, through selection_len >
  // 0.
  return fmt::format("{}|{}|{}|{}|{}", exe_name, info.control_type, info.has_text_pattern, info.selection_len > 0,
                     info.editable);
}

void SelectionWatcher::poll() {
  state::AppState& app_state = app_.state<state::AppState>();
  // Settings gate.
  bool auto_popup = false;
  {
    auto guard = app_state.config->lock_blocking();
    auto_popup = guard->selection_auto_popup;
  }
  AccessibilitySwitchKeeper* keeper = accessibility_switch_keeper(app_);
  if (!auto_popup) {
    if (keeper != nullptr) keeper->watcher_off();
    // Forgetting the last offer here lets the same text be offered again once the setting is back
    // on.
    last_offered_.reset();
    return;
  }
  // Web browsers show their pages to the watcher only with the desktop's
  // accessibility switch on.
  if (keeper != nullptr) keeper->watcher_on();
  // Recording gate.
  {
    auto guard = app_state.recording->lock_blocking();
    if (*guard) return;
  }
  paste::TextInsertion* insertion = paste::app_text_insertion(app_).get();
  if (insertion == nullptr) return;
  // Own-window gate: a name that cannot be found passes.
  const std::string exe = insertion->foreground_exe_name().value_or(std::string());
  if (!exe.empty() && paste::is_own_executable(exe)) return;

  const paste::FocusInfo info = insertion->inspect_focused_element();
  const bool valid = is_valid_selection(info);

  std::string signature = focus_signature(exe, info);
  if (signature != last_signature_) {
    log::info(log::kLib,
              "selection-watch: proc={} ct={} edit={} valPat={}/{} textPat={} editable={} selLen={} valid={}", exe,
              info.control_type, info.is_edit, info.has_value_pattern, info.value_writable, info.has_text_pattern,
              info.editable, info.selection_len, valid);
    last_signature_ = std::move(signature);
  }

  if (valid) {
    // A visible HUD or an armed watcher blocks a new offer. Comparing with last_offered_ keeps the
    // same text from being offered again on later polls while it stays selected.
    if (!hud_visible(app_) && !WATCHER_HUD_ARMED.load() && info.selected_text != last_offered_) {
      offer(*info.selected_text);
    }
    misses_ = 0;
    return;
  }
  if (!WATCHER_HUD_ARMED.load()) {
    last_offered_.reset();
    misses_ = 0;
    return;
  }
  // Misses 1 and 2 return here. The third invalid poll in a row, about 1.35 s (3 × 450 ms) after
  // the last valid one, disarms. Any valid poll resets the count.
  if (++misses_ < kMissesToDisarm) return;
  last_offered_.reset();
  WATCHER_HUD_ARMED.store(false);
  tray::hide_selection_hud(app_);
  // clear_selection_blocking compares this stamp, so a capture or store that came after this offer
  // keeps its text.
  if (stored_stamp_) clear_selection_blocking(app_state, *stored_stamp_);
  stored_stamp_.reset();
  misses_ = 0;
}

void SelectionWatcher::offer(const std::string& text) {
  last_offered_ = text;
  platform::WindowFocus* focus = selection_desktop(app_).window_focus;
  // Recorded as the paste target for a later polish. It is kNoWindow when there is no window
  // focus.
  TARGET_WINDOW.store(focus != nullptr ? focus->foreground_window() : platform::kNoWindow);
  paste::TextInsertion* insertion = paste::app_text_insertion(app_).get();
  std::optional<std::string> clipboard = insertion->read_clipboard_text();
  // What this program left on the clipboard itself is not the user's text:
  // the text saved with it stays saved.
  const bool keep_saved = clipboard_is_ours(clipboard);
  // When the clipboard holds this program's own text, the earlier saved text stays in
  // `saved_clipboard`.
  stored_stamp_ = store_selection_blocking(app_.state<state::AppState>(), text, std::move(clipboard), keep_saved);
  WATCHER_HUD_ARMED.store(true);
  (void)tray::ensure_selection_hud(app_);   // failures ignored
  (void)app_.emit("selection-reset", nullptr);
}

void run_selection_watcher(platform::App& app, const std::atomic<bool>& stop) {
  log::info(log::kLib, "selection watcher started");
  SelectionWatcher watcher(app);
  rt::Clock& clock = app.runtime().clock();
  while (!stop.load()) {
    clock.sleep_blocking(kPollInterval);
    watcher.poll();
  }
}

void selection_watcher(platform::App* app) {
  if (WATCHED_APP.load() != app) return;
  pthread_setname_np(pthread_self(), "selection");  // named for profilers and /proc
  log::info(log::kLib, "selection watcher started");
  SelectionWatcher watcher(*app);
  rt::Clock& clock = app->runtime().clock();
  for (;;) {
    clock.sleep_blocking(kPollInterval);
    watcher.poll();
  }
}

}  // namespace sayloom::selection
