// Web views for the focus tests and the focus-search benchmark: a page with
// one text area, shown by the WebKitGTK helper, firefox-esr or chromium on
// the current $DISPLAY, each with a fresh profile under a given folder and
// its accessibility tree on the accessibility bus.
//
// The page's title says what happened: "focused" once the text area has the
// focus (its text, kPageText, selected), "pasted N" once it holds the
// expected text, N counting the input events after which it held it (each
// paste of that text); the window titles carry it.
//
// Threads: the test's thread; no locks.
#pragma once

#include "platform/x11/child_process.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace sayloom::testing {

enum class WebView { WebKit, Firefox, Chromium };

std::string_view web_view_name(WebView view);

// The text area's text when the page loads.
inline constexpr std::string_view kPageText = "the quick brown fox jumps over";

// Writes the page into `dir` and starts `view` on it; `expected` is the text
// whose arrival turns the title into "pasted". The child runs in its own
// process group (ChildProcess::stop ends the browser's helpers too).
// `ask_for_accessibility`: the child's environment asks its toolkit for its
// accessibility tree (GNOME_ACCESSIBILITY=1); without it the browser decides
// by the desktop's accessibility switch, as it does when a user starts it.
ChildProcess start_web_view(WebView view, const std::filesystem::path& dir,
                            const std::string& expected, bool ask_for_accessibility = true);

// Starts `view` on `url` with a fresh profile in `dir` (the WebKitGTK helper
// keeps none), in its own process group, with the current environment.
ChildProcess start_browser(WebView view, const std::filesystem::path& dir, const std::string& url);

// A window whose title contains `part` exists.
bool window_title_contains(const std::string& part);

}  // namespace sayloom::testing
