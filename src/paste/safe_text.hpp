// What of a text may reach another application.
//
// A reply from the backend (or from a proxy in front of it) is pasted into
// whatever has the focus, terminals included. Control characters there are
// commands, not text: ESC starts escape sequences (ESC [201~ ends a
// terminal's bracketed paste, so that the rest would be typed as commands),
// Ctrl+C (0x03) interrupts the program running in the terminal, Ctrl+D (0x04)
// ends its input. So no control character but tab and line feed is ever
// pasted:
//   dropped  C0 (U+0000-U+001F) except tab and line feed, so also the
//            carriage return of CR LF; a lone CR (an old Mac line end)
//            becomes LF; DEL (U+007F); C1 (U+0080-U+009F, two bytes
//            C2 80..C2 9F in UTF-8, NEL U+0085 and CSI U+009B among them)
//   kept     every other character exactly as it came: emoji, right-to-left
//            text, combining marks, and the line and paragraph separators
//            U+2028 and U+2029 (format characters that no terminal acts on)
// An invalid UTF-8 sequence becomes U+FFFD, so no lone byte 0x80-0x9F (an
// 8-bit control to a terminal that reads Latin-1) gets through either.
//
// A terminal also runs a line when it receives a line feed: a text ending in
// one would press Enter by itself. What goes to a terminal therefore loses
// its trailing line break (and the blanks around it at the end).
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sayloom::paste {

struct SafeText {
  std::string text;
  // Control characters dropped (each code point once).
  std::size_t dropped = 0;
};

// True for a control character that is never pasted (above).
bool is_dropped_control(char32_t c);

// `text` without the control characters that are never pasted.
SafeText without_control_chars(std::string_view text);

// `text` without a trailing line break: when the blanks (space, tab, line
// feed) at its end hold a line feed, they are cut from the first line feed
// among them on. The view points into `text`.
std::string_view for_terminal(std::string_view text);

}  // namespace sayloom::paste
