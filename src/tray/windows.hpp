// The five windows: their specs, the helpers that create, show, hide and
// place them, and the placement rules of the overlays.
//
// Threads: every helper may be called from any thread (main thread, runtime
// tasks, plain threads); window operations are carried out by the shell on
// the main thread (platform/window.hpp). No locks of their own.
#pragma once

#include "core/error.hpp"
#include "platform/shell.hpp"
#include "runtime/task.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sayloom::tray {

inline constexpr std::string_view kPopupLabel = "popup";
inline constexpr std::string_view kToastLabel = "toast";
inline constexpr std::string_view kSelectionHudLabel = "selection-hud";
inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kOnboardingLabel = "onboarding";

// The build settings of a window by label (page "{label}.html"); nullopt
// for a label that is none of the five.
std::optional<platform::WindowSpec> window_spec(std::string_view label);

// popup: exists -> place, then show; else build, then place.
Result<void> ensure_popup_window(platform::App& app);
// popup exists -> hide; failures and a missing window are ignored.
void hide_popup_window(platform::App& app);
// As ensure_popup_window with the toast's own placement, then a
// hide_toast_after task with `duration_ms` (no timer when showing failed).
Result<void> ensure_toast_window(platform::App& app, std::uint64_t duration_ms);
// Task: sleeps `duration_ms` on the runtime's clock, then hides the toast
// if it exists. Never fails.
rt::Task<void> hide_toast_after(platform::App* app, std::uint64_t duration_ms);
Result<void> ensure_selection_hud(platform::App& app);
void hide_selection_hud(platform::App& app);
// settings exists -> show, then focus (no focus after a failed show); else build.
Result<void> show_settings_window(platform::App& app);
Result<void> show_onboarding_window(platform::App& app);

// The placements (failures of the queries are never reported).
void position_toast_window(platform::Window& window);
void position_overlay_window(platform::Window& window);

// ---- the arithmetic behind the placements ----
// Float -> signed 32-bit: fraction dropped toward zero, clamped, NaN -> 0.
std::int32_t truncate_to_i32(double value);
// Centred horizontally, truncate(40 × scale) below the monitor's top.
platform::PhysicalPosition toast_position(const platform::Monitor& monitor, std::uint32_t width);
// Centred horizontally, bottom edge truncate(52 × scale) above the
// monitor's bottom.
platform::PhysicalPosition overlay_position(const platform::Monitor& monitor, platform::PhysicalSize size);
// The first monitor whose rectangle holds the cursor, edges included.
std::optional<platform::Monitor> monitor_at(const std::vector<platform::Monitor>& monitors,
                                            platform::CursorPosition cursor);

}  // namespace sayloom::tray
