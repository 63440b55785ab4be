// The loss of the X display (the X server went away: the end of the
// session, a logout). Xlib then calls the process-wide I/O error handler,
// and the one GTK installs prints a message and ends the process at once
// (_exit), without a return from the main loop. on_display_lost chains a
// handler of ours in front of it, so what the program puts back when it
// quits is put back here too.
//
// Every connection of the process counts (GTK's, and those of the hotkey
// and clipboard threads): the first one to break runs `action`, on the
// thread that noticed; a connection that breaks while it runs waits for it.
// Then the handler found before (GTK's) ends the process, or, when there
// was none or it returns, the process ends with code 1.
//
// on_display_lost replaces the action of an earlier call (the handler is
// installed by the first); an empty action does nothing.
//
// Threads: on_display_lost on the main thread, after GTK opened its
// display; `action` on any thread, at most once in the process, with that
// connection's Xlib lock held (it must not use Xlib). One mutex of this
// file guards the action; it is held only to replace or copy it.
#pragma once

#include <functional>
#include <string_view>

namespace sayloom::platform::gtk {

inline constexpr std::string_view kDisplayLostLine =
    "lost the connection to the X display: putting back what Sayloom puts back at quit before it ends";

void on_display_lost(std::function<void()> action);

}  // namespace sayloom::platform::gtk
