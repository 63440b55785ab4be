// The program's version, as it appears in the HTTP user agent, the
// telemetry event and the version command.
//
// Threads: constants only.
#pragma once

#include <string_view>

namespace sayloom {

inline constexpr std::string_view kAppVersion = "0.2.29";

}  // namespace sayloom
