// The tray icon and its menu: "Open settings", "Sign in / Sign out", a
// separator and "Quit Sayloom".
//
// Threads: build_tray and both handlers run on the main thread; they take
// no AppState lock.
#pragma once

#include "core/error.hpp"
#include "platform/shell.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sayloom::tray {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Sayloom";

// The sign-in page: the maker's website with the path "/connect-app" (not
// derived from backend_url).
std::string sign_in_url();

// Builds the menu and the icon from the embedded tray image.
Result<void> build_tray(platform::App& app);
// The same from the given PNG bytes (tests pass broken ones).
Result<void> build_tray(platform::App& app, std::span<const std::uint8_t> icon_png);

void on_tray_menu_event(platform::App& app, const platform::TrayMenuEvent& event);
void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event);

}  // namespace sayloom::tray
