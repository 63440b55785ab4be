// The system clipboard's text (on X11: the CLIPBOARD selection), and the
// primary selection: on X11 the PRIMARY selection, the text the user selected
// last in any program, which terminals paste with Shift+Insert.
//
// Threads: every method may be called from any thread; each call blocks the
// caller until the platform answers or its own bound runs out, so no call can
// hang. Implementations serialise their work internally (the X11 one on its
// clipboard thread); callers take no lock.
#pragma once

#include "core/error.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sayloom::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Puts `text` (UTF-8) on the clipboard; it stays there after the call
  // returns until another program copies. An error's outermost message names
  // the platform step that failed, its cause the system's reason.
  virtual Result<void> write_text(std::string_view text) = 0;

  // The clipboard's text as valid UTF-8, cut at the first NUL; none when the
  // clipboard holds no text or the owner does not answer in time. An empty
  // text is an empty string, not none.
  virtual std::optional<std::string> read_text() = 0;

  // Empties the clipboard: reads give none until another program copies.
  // Failures are swallowed.
  virtual void clear() = 0;

  // The same for the primary selection: write_primary_text makes `text` the
  // primary selection (served until another program selects something);
  // read_primary_text gives the current selection's text, none as above.
  virtual Result<void> write_primary_text(std::string_view text) = 0;
  virtual std::optional<std::string> read_primary_text() = 0;

  // Ends this process's primary selection: no program holds one afterwards.
  // Failures are swallowed.
  virtual void clear_primary() = 0;

  // Blocks until another program has asked for the text of the primary
  // selection written last by write_primary_text (a terminal pasting it), or
  // until `bound` runs out. True when it was asked for; false at once when
  // this process does not hold the primary selection.
  virtual bool wait_primary_taken(std::chrono::milliseconds bound) = 0;

  // True once another program has asked for the text written last by
  // write_text (an application pasting it), or when this process no longer
  // holds the clipboard: nothing will take that text any more. Answers at
  // once. Implementations that cannot tell answer true.
  virtual bool text_taken() { return true; }
};

}  // namespace sayloom::platform
