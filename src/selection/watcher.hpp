// The selection watcher: offers the selection heads-up window (HUD) on its
// own when the user has selected a phrase in an editable field of another
// program, and takes it down when the selection has gone for three polls.
//
// Each poll (every 450 ms, the first 450 ms after the start): settings gate
// (`selection_auto_popup` off: forget the last offered text; on: keep the
// desktop's accessibility switch on, accessibility_switch_keeper.hpp), recording gate,
// own-window gate (this program's executable in front); then the focused
// element, the focus-signature log line when the signature changed, and:
//   valid   (editable, selected text of at least 12 characters with a
//           U+0020 space): unless the HUD is visible, the watcher is armed
//           or the text was the last one offered, offer it: TARGET_WINDOW,
//           store the selection with the clipboard text, WATCHER_HUD_ARMED,
//           show the HUD, emit "selection-reset". Miss counter <- 0.
//   invalid not armed: forget the last offered text. Armed: the third miss
//           in a row disarms, hides the HUD and clears the stored selection
//           pair, only while that pair is still the one this watcher stored.
//
// Log target sayloom_lib: "selection watcher started" and
// "selection-watch: proc=.. ct=.. edit=.. valPat=../.. textPat=.. editable=..
// selLen=.. valid=..".
//
// Threads: the thread body runs on its own plain thread for the life of the
// process; a SelectionWatcher is used by one thread. It takes the AppState
// locks with the blocking form, one at a time, never across a sleep, a
// desktop query or a window call.
#pragma once

#include "paste/focus_info.hpp"
#include "platform/shell.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace sayloom::selection {

// Editable, with a selected text of at least 12 characters (Unicode scalar
// values) that contains U+0020.
bool is_valid_selection(const paste::FocusInfo& info);

// "{exe}|{control type}|{text pattern}|{selection length > 0}|{editable}".
std::string focus_signature(const std::string& exe_name, const paste::FocusInfo& info);

class SelectionWatcher {
 public:
  explicit SelectionWatcher(platform::App& app) : app_(app) {}

  // One poll, without the sleep before it.
  void poll();

  const std::optional<std::string>& last_offered() const { return last_offered_; }
  unsigned misses() const { return misses_; }

 private:
  void offer(const std::string& text);

  platform::App& app_;
  std::optional<std::string> last_offered_;
  std::optional<std::string> last_signature_;
  unsigned misses_ = 0;
  // The SELECTION_STORES stamp of this watcher's last offer.
  std::optional<std::uint64_t> stored_stamp_;
};

// The watcher thread's body: logs the start, then for ever sleeps 450 ms on
// the application runtime's clock and polls. Returns at once, without
// touching `app`, when its set-up registered no desktop to watch
// (WATCHED_APP in desktop.hpp); otherwise never.
void selection_watcher(platform::App* app);

// The same loop, ending after the poll that follows `stop` becoming true.
void run_selection_watcher(platform::App& app, const std::atomic<bool>& stop);

}  // namespace sayloom::selection
