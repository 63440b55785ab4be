// The application's compiled-in identity (the framework's generated context).
//
// Threads: constants and a pure function; any thread.
#pragma once

#include "net/app_version.hpp"
#include "platform/shell.hpp"

#include <string_view>

namespace sayloom::lib {

inline constexpr std::string_view kIdentifier = "com.kemro.quiblet";
inline constexpr std::string_view kProductName = "Sayloom";
inline constexpr std::string_view kVersion = kAppVersion;  // one version for every text
inline constexpr std::string_view kDeepLinkScheme = "sayloom";

platform::AppContext generate_context();

}  // namespace sayloom::lib
