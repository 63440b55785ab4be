// The process-wide values that tie the selection capture, the polish command
// and the selection watcher together, and the program's record of what it
// left on the clipboard itself.
//
//   SELECTION_GENERATION  bumped by every capture (its time-out acts only
//                         while the value is still its own) and by every
//                         polish (which so cancels every pending time-out)
//   WATCHER_HUD_ARMED     the watcher has offered the heads-up window
//   TARGET_WINDOW         the window a polish pastes into; taken (exchanged
//                         with none) by the polish
//   SELECTION_STORES      bumped under the `selection` lock by every store of
//                         the selection pair (capture or watcher offer), so
//                         the watcher can tell whether the pair is still its own
//   CAPTURE_STARTS        bumped by every capture as it empties the clipboard
//                         for its Ctrl+C: a polish's
//                         clipboard restore stands down once a capture has
//                         started after the polish (the clipboard is then the
//                         newer capture's, even when it copied the same text)
//   CLIPBOARD_CLAIM       the text this program put on the clipboard (the
//                         copied selection, the pasted result) and still means
//                         to replace with the user's own text
//
// Threads: any thread; the atomics are sequentially consistent, the claim
// has its own mutex (held only to copy or replace its text).
#pragma once

#include "platform/window_focus.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sayloom::selection {

inline std::atomic<std::uint64_t> SELECTION_GENERATION{0};
inline std::atomic<bool> WATCHER_HUD_ARMED{false};
inline std::atomic<platform::WindowId> TARGET_WINDOW{platform::kNoWindow};
inline std::atomic<std::uint64_t> SELECTION_STORES{0};
inline std::atomic<std::uint64_t> CAPTURE_STARTS{0};

class ClipboardClaim {
 public:
  // This program has just left `text` on the clipboard.
  void claim(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  // The claimed text, if any.
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // True when `clipboard` is the claimed text.
  bool holds(std::string_view clipboard) const {
    std::lock_guard lock(mutex_);
    return text_ && *text_ == clipboard;
  }
  // Drops the claim when it is `text` (a newer claim stays).
  void release_if(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (text_ && *text_ == text) text_.reset();
  }
  void release() {
    std::lock_guard lock(mutex_);
    text_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

inline ClipboardClaim CLIPBOARD_CLAIM;

}  // namespace sayloom::selection
