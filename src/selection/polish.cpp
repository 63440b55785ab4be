#include "selection/polish.hpp"

#include "api/cleanup.hpp"
#include "auth/app_token_store.hpp"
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

#include <chrono>

namespace sayloom::selection {
namespace {

constexpr std::chrono::milliseconds kBeforePaste{80};
constexpr std::chrono::milliseconds kBeforeRestore{900};

}  // namespace

rt::Task<Result<void>> polish_selection(platform::App* app, std::optional<std::string> translate_to) {
  // 1-2.
  SELECTION_GENERATION.fetch_add(1);
  WATCHER_HUD_ARMED.store(false);
  const std::uint64_t captures = CAPTURE_STARTS.load();
  state::AppState& app_state = app->state<state::AppState>();

  // 3-4.
  std::optional<std::string> text;
  {
    auto guard = co_await app_state.selection->lock();
    text = *guard;
  }
  if (!text) co_return ok();
  std::optional<std::string> saved;
  {
    auto guard = co_await app_state.saved_clipboard->lock();
    saved = *guard;
  }

  // The copied selection this program left on the clipboard, if it is
  // still the one it claims.
  const std::optional<std::string> left = CLIPBOARD_CLAIM.text();
  paste::TextInsertion* insertion = paste::app_text_insertion(*app).get();
  auto give_back = [&](const std::optional<std::string>& pasted) {
    if (insertion != nullptr) hand_back_clipboard(*insertion, saved, {left, pasted});
  };

  // 5.
  Result<std::optional<std::string>> token = auth::app_token_store(*app).read_token();
  if (!token) {
    give_back(std::nullopt);
    co_return std::move(token).error();
  }
  if (!*token) {
    give_back(std::nullopt);
    co_return Error("not_signed_in");
  }

  // 6-7.
  config::Config config = co_await state::clone_config(app_state.config);
  Result<std::string> result = co_await api::cleanup_text(app_state.http, std::move(config), std::move(**token),
                                                          std::move(*text), std::move(translate_to), true);
  if (!result) {
    tray::hide_selection_hud(*app);
    give_back(std::nullopt);
    co_return Error(result.error().message());
  }
  // 8-9.
  tray::hide_selection_hud(*app);
  if (trim(*result).empty()) {
    give_back(std::nullopt);
    co_return ok();
  }

  // A dictation's paste may be under way: the target is brought back and
  // pasted into in turn, and never while a hotkey's key is held down (see
  // paste/paste_turn.hpp).
  paste::PasteTurn turn = co_await paste::take_paste_turn(app, "selection polish");
  // 10.
  const platform::WindowId window = TARGET_WINDOW.exchange(platform::kNoWindow);
  platform::WindowFocus* focus = selection_desktop(*app).window_focus;
  if (window != platform::kNoWindow && focus != nullptr && focus->is_window(window)) {
    (void)focus->activate_window(window);
  }
  // 11.
  co_await app->runtime().clock().sleep(kBeforePaste);
  if (insertion == nullptr) co_return ok();

  // 12-13.
  Result<paste::PasteResult> pasted = insertion->paste_text(*result);
  if (pasted) co_await paste::wait_text_taken(app, *insertion, *pasted);
  turn.unlock();
  if (pasted && pasted->nothing_left) {
    give_back(std::nullopt);
    co_return ok();
  }
  if (pasted && !pasted->clipboard_only && paste::is_terminal(pasted->keys)) {
    log::info(log::kLib,
              "selection polish: the result went in at the terminal's cursor ({}); the terminal's selection stays",
              paste::paste_keys_name(pasted->keys));
  }
  // What went on the clipboard is the result without its control
  // characters (and, for a terminal, without a trailing line break).
  if (!pasted) {
    const std::string safe = paste::without_control_chars(*result).text;
    hand_back_clipboard(*insertion, saved, {left, safe, std::string(paste::for_terminal(safe))});
  } else if (pasted->clipboard_only) {
    // The result stays on the clipboard for the user.
    if (left) CLIPBOARD_CLAIM.release_if(*left);
  } else if (saved) {
    CLIPBOARD_CLAIM.claim(pasted->text);
    app->runtime().spawn("restore_clipboard_after_polish",
                         restore_clipboard_after_polish(app, std::move(*saved), std::move(pasted->text), captures));
  } else {
    // Nothing to give back: the result stays.
    if (left) CLIPBOARD_CLAIM.release_if(*left);
  }
  // 14.
  co_return ok();
}

rt::Task<void> restore_clipboard_after_polish(platform::App* app, std::string saved, std::string pasted,
                                              std::uint64_t captures) {
  co_await app->runtime().clock().sleep(kBeforeRestore);
  // A capture started since (the user selected again at once, perhaps the
  // pasted result itself): the clipboard is that capture's, which kept the
  // user's text saved and gives it back itself.
  if (CAPTURE_STARTS.load() != captures) co_return;
  if (paste::TextInsertion* insertion = paste::app_text_insertion(*app).get()) {
    hand_back_clipboard(*insertion, saved, {std::optional<std::string>(std::move(pasted))});
  }
}

}  // namespace sayloom::selection
