// Text insertion into the focused application, and the small clipboard, key
// and focus primitives that the dictation and selection features share.
//
// Insertion always goes through the clipboard: paste_text writes the text and
// injects Ctrl+V, unless the program's own window is in front, in which case
// the text is only left on the clipboard. A terminal emulator in front gets
// its own paste keys instead of Ctrl+V (paste_keys.hpp): Shift+Insert, with
// the text put in the PRIMARY selection as well, or Ctrl+Shift+V. The
// user's PRIMARY text (a selection of theirs) is put back once the terminal
// has asked for the pasted text (a bounded wait, kPrimaryTakeBound). Nothing
// else waits, retries or restores: the clipboard keeps the text; callers
// that want the previous clipboard back save it themselves.
//
// What is pasted is the text without its control characters (safe_text.hpp;
// their number is logged), and into a terminal without a trailing line break
// as well. Callers keep the text as it came (the history does).
//
// Threads: every method is a plain blocking call on the caller's thread (a
// runtime worker, the selection watcher, the capture task). The object keeps
// no state and takes no lock; the platform interfaces it is given serialise
// their own work. Concurrent calls are not serialised against each other.
#pragma once

#include "core/error.hpp"
#include "paste/focus_info.hpp"
#include "paste/paste_keys.hpp"
#include "paste/safe_text.hpp"
#include "platform/accessibility.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground.hpp"
#include "platform/keys.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sayloom::paste {

// How long a paste into a terminal that pastes PRIMARY waits for the
// terminal to take the text before the user's PRIMARY text goes back.
inline constexpr std::chrono::milliseconds kPrimaryTakeBound{3000};

struct PasteResult {
  // True: the text was only put on the clipboard; false: a paste key was sent.
  bool clipboard_only = false;
  // The keys sent when clipboard_only is false: Ctrl+V, or a terminal's.
  PasteKeys keys = PasteKeys::kCtrlV;
  // True: nothing was left to paste once the control characters were
  // dropped; neither the clipboard nor any key was touched.
  bool nothing_left = false;
  // The text put on the clipboard (what the target got).
  std::string text{};
};

// A terminal emulator in front, with the keys that paste into it.
struct TerminalInFront {
  PasteKeys keys = PasteKeys::kCtrlShiftV;
  // Its window class name; empty when only its accessible role told.
  std::string window_class;
};

// Context phrase over a failed creation of the key-injection session.
inline constexpr std::string_view kCreateKeyInjectionPhrase = "create key injection";

class TextInsertion {
 public:
  TextInsertion(platform::Clipboard& clipboard, platform::Keyboard& keyboard,
                platform::Foreground& foreground, platform::Accessibility& accessibility)
      : clipboard_(clipboard),
        keyboard_(keyboard),
        foreground_(foreground),
        accessibility_(accessibility) {}

  // Clipboard, then Ctrl+V (a terminal's paste keys) into the foreground
  // application, or clipboard only when the program itself is in front;
  // the text without its control characters (above).
  Result<PasteResult> paste_text(std::string_view text);

  Result<void> write_clipboard_text(std::string_view text);
  std::optional<std::string> read_clipboard_text();
  void clear_clipboard();
  // Whether the application has taken the text of the last paste from the
  // clipboard (or the clipboard has changed hands since): see
  // platform::Clipboard::text_taken.
  bool clipboard_text_taken();
  // The PRIMARY selection's text (a terminal's selection); none without one.
  std::optional<std::string> read_primary_text();
  // Whether PRIMARY is held by the program of the window in front (so it is
  // that window's own selection, not one made elsewhere or by this program).
  bool foreground_owns_primary();

  // The window in front when it is a terminal emulator; none otherwise (also
  // when the program itself is in front).
  std::optional<TerminalInFront> terminal_in_front();

  // Control down, C down, C up, Control up in one batch. Never sent to a
  // terminal, where it interrupts the program running there.
  Result<void> send_ctrl_c();

  FocusInfo inspect_focused_element();

  // File name (no folder) of the foreground program's executable.
  std::optional<std::string> foreground_exe_name();

 private:
  struct FocusProbe {
    bool editable = true;
    bool terminal = false;
  };
  FocusProbe probe_focus(bool log_failure);
  // Puts the user's PRIMARY text back (none: nobody holds PRIMARY then);
  // after a paste only once the terminal has taken the pasted text.
  void give_back_primary(const std::optional<std::string>& users, bool after_paste);
  Result<void> send_ctrl_v();
  Result<void> send_terminal_paste(PasteKeys keys);

  platform::Clipboard& clipboard_;
  platform::Keyboard& keyboard_;
  platform::Foreground& foreground_;
  platform::Accessibility& accessibility_;
};

// The last component of a path ("/usr/bin/gedit" -> "gedit"); none when the
// path ends in a separator or is empty.
std::optional<std::string> file_name_of(std::string_view path);

// True when `exe_name` is the program's own executable (ASCII case folded).
bool is_own_executable(std::string_view exe_name);

}  // namespace sayloom::paste
