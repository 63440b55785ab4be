// The selection pair in AppState (`selection`, `saved_clipboard`) and the
// hand-back of the user's clipboard text.
//
// Keeping the user's text: when the clipboard held a text this program left
// there itself (CLIPBOARD_CLAIM) at the moment a capture or an offer read it,
// that text is not the user's: the `saved_clipboard` slot keeps the text an
// earlier capture saved (`keep_saved`).
//
// Threads: the Task forms run on any executor; the _blocking forms on plain
// threads only (never a runtime worker). Locks: `selection`, then
// `saved_clipboard`, one at a time, each only to read or replace the value.
// hand_back_clipboard makes plain blocking clipboard calls and takes no lock
// of AppState.
#pragma once

#include "paste/text_insertion.hpp"
#include "runtime/task.hpp"
#include "state/app_state.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace sayloom::selection {

// True when a text read from the clipboard is one this program left there.
bool clipboard_is_ours(const std::optional<std::string>& clipboard);

// `selection` <- text (and a new SELECTION_STORES stamp, under the same
// lock); then `saved_clipboard` <- clipboard, unless keep_saved. Returns the
// stamp of this store.
rt::Task<std::uint64_t> store_selection(state::AppState& app_state, std::string text,
                                        std::optional<std::string> clipboard, bool keep_saved);
std::uint64_t store_selection_blocking(state::AppState& app_state, std::string text,
                                       std::optional<std::string> clipboard, bool keep_saved);

// Sets `selection` and then `saved_clipboard` absent, each only while no
// other store came after the one stamped `stamp`; blocking.
void clear_selection_blocking(state::AppState& app_state, std::uint64_t stamp);

// Gives the clipboard back after the program used it: when it still holds
// one of `ours` (texts this program left there), writes `saved` (if any;
// failure ignored). A clipboard the user has copied to since keeps the
// user's copy. Either way the claim on those texts is dropped.
void hand_back_clipboard(paste::TextInsertion& insertion, const std::optional<std::string>& saved,
                         std::initializer_list<std::optional<std::string>> ours);

}  // namespace sayloom::selection
