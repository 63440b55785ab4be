// Words that name the platform in user-visible and on-the-wire texts.
// One constant per word; the rest of every text is the same on every platform.
//
// Threads: constants only.
#pragma once

#include <string_view>

namespace sayloom::platform {

// Platform name in the HTTP user agent and in the diagnostics text.
inline constexpr std::string_view kPlatformWord = "Linux";
// Operating-system family word.
inline constexpr std::string_view kOsFamily = "linux";
// File name of the program's own executable (compared without regard to ASCII case).
inline constexpr std::string_view kOwnExeName = "sayloom";
// The fallback that opens a URL when the opener facility fails, as its log
// line names it, and the program it starts (argument vector, no shell).
inline constexpr std::string_view kOpenFallbackText = "xdg-open";
inline constexpr std::string_view kOpenFallbackProgram = "xdg-open";

// The update feed's path on the maker's website, and this build's entry in
// the feed's "platforms" object.
inline constexpr std::string_view kUpdateFeedPath = "/appcast-linux.json";
#if defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatformKey = "linux-aarch64";
#else
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";
#endif

}  // namespace sayloom::platform
