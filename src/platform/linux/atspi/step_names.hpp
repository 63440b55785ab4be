// Names of the AT-SPI steps that can fail, used as the outermost message of
// the errors this layer returns (the cause below says why).
//
// Threads: constants only.
#pragma once

#include <string_view>

namespace sayloom::platform::atspi {

// No connection to the accessibility bus (accessibility is off or no
// session bus runs).
inline constexpr std::string_view kStepConnect = "connect AT-SPI bus";
// The focused accessible could not be found.
inline constexpr std::string_view kStepFindFocused = "find focused accessible";

}  // namespace sayloom::platform::atspi
