/*
 * Keeps the AppState selection pair and the clipboard claim in step. A store writes `selection`
 * and takes a new SELECTION_STORES stamp under that lock, then writes `saved_clipboard` under its
 * own. A clear checks the stamp under each lock in the same order, so it undoes only a pair no
 * later store has touched. hand_back_clipboard puts the saved text back only over one of the given
 * texts, then releases their claims.
 */
#include "selection/selection_store.hpp"

#include "selection/selection_globals.hpp"

namespace sayloom::selection {

bool clipboard_is_ours(const std::optional<std::string>& clipboard) {
  return clipboard && CLIPBOARD_CLAIM.holds(*clipboard);
}

rt::Task<std::uint64_t> store_selection(state::AppState& app_state, std::string text,
                                        std::optional<std::string> clipboard, bool keep_saved) {
  std::uint64_t stamp = 0;
  {
    auto guard = co_await app_state.selection->lock();
    *guard = std::move(text);
    // fetch_add returns the old count, so the first store gets stamp 1 and the second gets stamp
    // 2.
    stamp = SELECTION_STORES.fetch_add(1) + 1;
  }
  if (!keep_saved) {
    auto guard = co_await app_state.saved_clipboard->lock();
    *guard = std::move(clipboard);
  }
  co_return stamp;
}

std::uint64_t store_selection_blocking(state::AppState& app_state, std::string text,
                                       std::optional<std::string> clipboard, bool keep_saved) {
  std::uint64_t stamp = 0;
  {
    auto guard = app_state.selection->lock_blocking();
    *guard = std::move(text);
    stamp = SELECTION_STORES.fetch_add(1) + 1;
  }
  if (!keep_saved) {
    auto guard = app_state.saved_clipboard->lock_blocking();
    *guard = std::move(clipboard);
  }
  return stamp;
}

void clear_selection_blocking(state::AppState& app_state, std::uint64_t stamp) {
  // The stamp only changes under the `selection` lock, before the store that
  // changed it writes `saved_clipboard`: a store that came in between keeps
  // both of its values.
  {
    auto guard = app_state.selection->lock_blocking();
    if (SELECTION_STORES.load() != stamp) return;
    guard->reset();
  }
  auto guard = app_state.saved_clipboard->lock_blocking();
  // The stamp is checked again under the second lock. A store that came in after the first check
  // has saved its own clipboard text, and that text must stay.
  if (SELECTION_STORES.load() == stamp) guard->reset();
}

void hand_back_clipboard(paste::TextInsertion& insertion, const std::optional<std::string>& saved,
                         std::initializer_list<std::optional<std::string>> ours) {
  const std::optional<std::string> current = insertion.read_clipboard_text();
  bool still_ours = false;
  for (const auto& text : ours) {
    if (text && current && *text == *current) still_ours = true;
  }
  // Only `ours` is compared, not CLIPBOARD_CLAIM. If the user copies the very same text again, it
  // still counts as ours and is overwritten.
  if (still_ours && saved) (void)insertion.write_clipboard_text(*saved);  // failure ignored
  for (const auto& text : ours) {
    if (text) CLIPBOARD_CLAIM.release_if(*text);
  }
}

}  // namespace sayloom::selection
