// Names of the X11 steps that can fail, used as the outermost message of the
// errors this layer returns (the cause below says why).
//
// Threads: constants only.
#pragma once

#include <string_view>

namespace sayloom::platform::x11 {

// Clipboard: no connection to the display server for the clipboard thread.
inline constexpr std::string_view kStepOpenDisplay = "XOpenDisplay";
// Clipboard: the clipboard thread did not take the request in time.
inline constexpr std::string_view kStepClipboardThread = "clipboard thread";
// Clipboard: the CLIPBOARD selection could not be owned.
inline constexpr std::string_view kStepSetSelectionOwner = "XSetSelectionOwner(CLIPBOARD)";

}  // namespace sayloom::platform::x11
