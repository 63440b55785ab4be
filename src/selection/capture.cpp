#include "selection/capture.hpp"

#include "core/debug.hpp"
#include "core/utf8.hpp"
#include "log/log.hpp"
#include "paste/app_text_insertion.hpp"
#include "paste/paste_turn.hpp"
#include "runtime/runtime.hpp"
#include "selection/desktop.hpp"
#include "selection/selection_globals.hpp"
#include "selection/selection_store.hpp"
#include "state/app_state.hpp"
#include "tray/windows.hpp"

#include <array>
#include <chrono>

namespace sayloom::selection {
namespace {

using std::chrono::milliseconds;

constexpr int kModifierChecks = 50;
constexpr milliseconds kModifierStep{10};
constexpr milliseconds kSettle{30};
constexpr int kClipboardPolls = 14;
constexpr milliseconds kClipboardStep{50};
constexpr std::chrono::seconds kHudTimeout{6};

// Ctrl, Alt, Shift, left and right Super, in the order they are asked.
constexpr std::array<std::uint16_t, 5> kModifiers = {0x11, 0x12, 0x10, 0x5B, 0x5C};

bool any_modifier_down(platform::KeyState& keys) {
  for (std::uint16_t vk : kModifiers) {
    if (keys.is_down(vk)) return true;
  }
  return false;
}

// "Some(<bytes>)" or "None".
std::optional<std::size_t> byte_length(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return text->size();
}

}  // namespace

rt::Task<void> capture_selection(platform::App* app) {
  paste::TextInsertion* insertion = paste::app_text_insertion(*app).get();
  if (insertion == nullptr) {
    log::warn(log::kLib, "selection capture: no text insertion on this desktop");
    co_return;
  }
  const SelectionDesktop desktop = selection_desktop(*app);
  rt::Clock& clock = app->runtime().clock();

  // 1. The window the result goes back to, kept even when nothing is captured.
  TARGET_WINDOW.store(desktop.window_focus != nullptr ? desktop.window_focus->foreground_window()
                                                      : platform::kNoWindow);
  // 2. The user's clipboard text, unless it is what an earlier capture left
  //    there: then the text that capture saved stays saved.
  std::optional<std::string> saved = insertion->read_clipboard_text();
  const bool keep_saved = clipboard_is_ours(saved);

  std::optional<std::string> copied;  // what the copy left on the clipboard
  std::optional<std::string> captured;
  const std::optional<paste::TerminalInFront> terminal = insertion->terminal_in_front();
  if (terminal) {
    // A terminal's selection is in PRIMARY as soon as it is made, and Ctrl+C
    // would interrupt the program running there: no key, no clipboard use.
    // Only a selection that the terminal itself holds counts: PRIMARY may
    // hold another window's selection or this program's own last paste.
    if (insertion->foreground_owns_primary()) {
      log::info(log::kLib,
                "selection capture: terminal in front (class={}) \u2014 reading its selection (PRIMARY), no Ctrl+C",
                dbg(terminal->window_class));
      if (std::optional<std::string> primary = insertion->read_primary_text()) {
        const std::string_view trimmed = trim(*primary);
        if (!trimmed.empty()) captured = std::string(trimmed);
      }
    } else {
      log::info(log::kLib,
                "selection capture: terminal in front (class={}) has nothing selected (PRIMARY is not its own), no Ctrl+C",
                dbg(terminal->window_class));
    }
  } else {
    // The program's own window in front (the settings page, say): an
    // injected Ctrl+C would land in its page, which may be capturing keys.
    if (paste::is_own_executable(insertion->foreground_exe_name().value_or(std::string()))) {
      log::info(log::kLib, "selection capture: foreground is self \u2014 no Ctrl+C");
      co_return;
    }
    // 3. Let go of the hotkey's key first (while it is down the hotkey takes
    //    every key, Ctrl+C too), then of its modifiers, or the application
    //    sees Ctrl+Alt+C instead of Ctrl+C.
    co_await paste::wait_for_hotkey_keys(app, "selection capture");
    if (desktop.key_state != nullptr) {
      for (int check = 0; check < kModifierChecks && any_modifier_down(*desktop.key_state); ++check) {
        co_await clock.sleep(kModifierStep);
      }
    }
    // 4.
    co_await clock.sleep(kSettle);
    // 5. From here the clipboard is this capture's: a pending restore of an
    //    earlier polish leaves it alone.
    CAPTURE_STARTS.fetch_add(1);
    insertion->clear_clipboard();
    // 6.
    if (Result<void> sent = insertion->send_ctrl_c(); !sent) {
      log::warn(log::kLib, "selection capture (Ctrl+C) failed: {}", dbg(sent.error()));
      if (saved) (void)insertion->write_clipboard_text(*saved);
      co_return;
    }
    // 7.
    for (int poll = 0; poll < kClipboardPolls; ++poll) {
      co_await clock.sleep(kClipboardStep);
      std::optional<std::string> text = insertion->read_clipboard_text();
      if (!text) continue;
      const std::string_view trimmed = trim(*text);
      if (trimmed.empty()) continue;
      captured = std::string(trimmed);
      copied = std::move(text);
      break;
    }
  }
  // 8.
  log::info(log::kLib, "selection capture: saved={}B captured={}B", dbg(byte_length(saved)),
            dbg(byte_length(captured)));
  // 9. (A terminal's capture left the clipboard alone: nothing to give back.)
  if (!captured) {
    if (saved && !terminal) (void)insertion->write_clipboard_text(*saved);
    log::info(log::kLib, "selection capture produced no text \u2014 skipping");
    co_return;
  }
  if (copied) CLIPBOARD_CLAIM.claim(*copied);

  // 10.
  state::AppState& app_state = app->state<state::AppState>();
  (void)co_await store_selection(app_state, std::move(*captured), std::move(saved), keep_saved);
  // 11.
  if (Result<void> shown = tray::ensure_selection_hud(*app); !shown) {
    log::warn(log::kLib, "show selection hud: {}", dbg(shown.error()));
  }
  // 12.
  (void)app->emit("selection-reset", nullptr);
  // 13.
  const std::uint64_t generation = SELECTION_GENERATION.fetch_add(1) + 1;
  // 14.
  app->runtime().spawn("selection_hud_timeout", selection_hud_timeout(app, generation, std::move(copied)));
}

rt::Task<void> selection_hud_timeout(platform::App* app, std::uint64_t generation,
                                     std::optional<std::string> copied) {
  co_await app->runtime().clock().sleep(kHudTimeout);
  if (SELECTION_GENERATION.load() != generation) co_return;
  tray::hide_selection_hud(*app);
  state::AppState& app_state = app->state<state::AppState>();
  {
    auto guard = co_await app_state.selection->lock();
    guard->reset();
  }
  std::optional<std::string> saved;
  {
    auto guard = co_await app_state.saved_clipboard->lock();
    saved = std::exchange(*guard, std::nullopt);
  }
  if (paste::TextInsertion* insertion = paste::app_text_insertion(*app).get()) {
    hand_back_clipboard(*insertion, saved, {std::move(copied)});
  }
}

}  // namespace sayloom::selection
