// Text insertion into the focused application, and the small clipboard, key
// and focus primitives that the dictation and selection features share.
//
// Insertion always goes through the clipboard: paste_text writes the text and
// injects Ctrl+V, unless the program's own window is in front, in which case
// the text is only left on the clipboard. Nothing waits, retries or restores
// the previous clipboard here; callers that want it back save it themselves.
//
// Threads: every method is a plain blocking call on the caller's thread (a
// runtime worker, the selection watcher, the capture task). The object keeps
// no state and takes no lock; the platform interfaces it is given serialise
// their own work. Concurrent calls are not serialised against each other.
#pragma once

#include "core/error.hpp"
#include "paste/focus_info.hpp"
#include "platform/accessibility.hpp"
#include "platform/clipboard.hpp"
#include "platform/foreground.hpp"
#include "platform/keys.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sayloom::paste {

struct PasteResult {
  // True: the text was only put on the clipboard; false: Ctrl+V was sent.
  bool clipboard_only = false;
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

  // Clipboard, then Ctrl+V into the foreground application (or clipboard
  // only when the program itself is in front).
  Result<PasteResult> paste_text(std::string_view text);

  Result<void> write_clipboard_text(std::string_view text);
  std::optional<std::string> read_clipboard_text();
  void clear_clipboard();

  // Control down, C down, C up, Control up in one batch.
  Result<void> send_ctrl_c();

  FocusInfo inspect_focused_element();

  // File name (no folder) of the foreground program's executable.
  std::optional<std::string> foreground_exe_name();

 private:
  bool probe_focus_editable();
  Result<void> send_ctrl_v();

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
