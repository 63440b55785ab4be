/*
 * Describes the five windows by label and creates, shows, hides and positions them through the
 * platform App and Window handles. The three overlays share one borderless, transparent,
 * always-on-top, non-focusable spec. ensure_overlay reuses an existing window or builds one, then
 * hands it to a placement function. That function reads the monitor, size and cursor from the
 * window and computes a centred position in 64-bit arithmetic clamped back to 32 bits. Settings
 * and onboarding are normal windows that are shown and focused instead, and the toast also starts
 * a runtime task that hides it after a delay.
 */
#include "tray/windows.hpp"

#include "runtime/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace sayloom::tray {
namespace {

constexpr std::uint32_t kToastFallbackWidth = 380;
constexpr platform::PhysicalSize kOverlayFallbackSize{360, 56};

// Every overlay is a fixed-size, frameless, see-through window kept above others and off the
// taskbar; only the label, page and size differ.
platform::WindowSpec overlay(std::string_view label, double width, double height) {
  platform::WindowSpec spec;
  spec.label = std::string(label);
  spec.page = std::string(label) + ".html";
  spec.title = "Sayloom";
  spec.width = width;
  spec.height = height;
  spec.resizable = false;
  spec.visible = true;
  spec.decorations = false;
  spec.shadow = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.always_on_bottom = false;
  spec.skip_taskbar = true;
  spec.focused = false;
  // A click on an overlay must leave the keyboard with the application the
  // user dictates into: the text goes there when the recording stops.
  spec.accepts_focus = false;
  spec.centred = false;
  return spec;
}

// Positions are computed in 64 bits; this brings the result back into the 32-bit range of
// PhysicalPosition instead of letting the cast wrap.
std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Builds the window, or returns the existing one placed and shown: the
// common path of the popup, toast and heads-up helpers.
Result<void> ensure_overlay(platform::App& app, std::string_view label, void (*place)(platform::Window&)) {
  // An existing window is placed again before it is shown, so each show recomputes its position
  // from the current monitor and cursor.
  if (auto window = app.get_window(label)) {
    place(*window);
    return window->show();
  }
  auto spec = window_spec(label);
  auto built = app.build_window(*spec);
  if (!built.ok()) return std::move(built).error();
  // A new window is placed only after it exists, because placement reads the monitor and size from
  // the window itself; placement problems are not reported.
  place(**built);
  return ok();
}

void hide_if_present(platform::App& app, std::string_view label) {
  if (auto window = app.get_window(label)) (void)window->hide();
}

Result<void> show_and_focus(platform::App& app, std::string_view label) {
  if (auto window = app.get_window(label)) {
    if (auto shown = window->show(); !shown.ok()) return shown;
    return window->set_focus();
  }
  // A freshly built window gets no explicit show or focus call here; its spec alone decides how it
  // opens.
  auto built = app.build_window(*window_spec(label));
  if (!built.ok()) return std::move(built).error();
  return ok();
}

}  // namespace

std::optional<platform::WindowSpec> window_spec(std::string_view label) {
  // The popup's 360×56 equals kOverlayFallbackSize and the toast's 380 equals kToastFallbackWidth,
  // the values placement uses when outer_size fails.
  if (label == kPopupLabel) return overlay(label, 360, 56);
  if (label == kToastLabel) return overlay(label, 380, 44);
  if (label == kSelectionHudLabel) return overlay(label, 300, 56);
  platform::WindowSpec spec;
  spec.label = std::string(label);
  spec.page = std::string(label) + ".html";
  if (label == kSettingsLabel) {
    spec.title = "Sayloom";
    spec.width = 720;
    spec.height = 540;
    spec.min_width = 640;
    spec.min_height = 480;
    spec.resizable = true;
    return spec;
  }
  if (label == kOnboardingLabel) {
    spec.title = "Welcome to Sayloom";
    spec.width = 560;
    spec.height = 600;
    spec.resizable = false;
    spec.centred = true;
    return spec;
  }
  return std::nullopt;
}

std::int32_t truncate_to_i32(double value) {
  // Casting NaN, or any value outside the int32 range, to an integer is undefined, hence these
  // checks before trunc.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(std::trunc(value));
}

platform::PhysicalPosition toast_position(const platform::Monitor& monitor, std::uint32_t width) {
  // Example: a 1920-wide monitor at x=0 with scale 1.5 and a 380-wide toast gives offset 60, x =
  // (1920 − 380) / 2 = 770 and y = 60.
  std::int64_t offset = truncate_to_i32(40.0 * monitor.scale_factor);
  std::int64_t mw = static_cast<std::int32_t>(monitor.size.width);
  std::int64_t w = static_cast<std::int32_t>(width);
  std::int64_t x = monitor.position.x + (mw - w) / 2;
  std::int64_t y = monitor.position.y + offset;
  return {clamp_i32(x), clamp_i32(y)};
}

platform::PhysicalPosition overlay_position(const platform::Monitor& monitor, platform::PhysicalSize size) {
  // Example: a 1920×1080 monitor at (0,0) with scale 2 and a 360×56 overlay gives offset 104, x =
  // 780 and y = 1080 − (56 + 104) = 920.
  std::int64_t offset = truncate_to_i32(52.0 * monitor.scale_factor);
  std::int64_t mw = static_cast<std::int32_t>(monitor.size.width);
  std::int64_t mh = static_cast<std::int32_t>(monitor.size.height);
  std::int64_t w = static_cast<std::int32_t>(size.width);
  std::int64_t h = static_cast<std::int32_t>(size.height);
  std::int64_t x = monitor.position.x + (mw - w) / 2;
  std::int64_t y = monitor.position.y + mh - (h + offset);
  return {clamp_i32(x), clamp_i32(y)};
}

std::optional<platform::Monitor> monitor_at(const std::vector<platform::Monitor>& monitors,
                                            platform::CursorPosition cursor) {
  std::int64_t cx = truncate_to_i32(cursor.x);
  std::int64_t cy = truncate_to_i32(cursor.y);
  for (const auto& m : monitors) {
    std::int64_t left = m.position.x;
    std::int64_t top = m.position.y;
    std::int64_t right = left + static_cast<std::int32_t>(m.size.width);
    std::int64_t bottom = top + static_cast<std::int32_t>(m.size.height);
    // Right and bottom edges are inclusive, so a cursor on the border between two monitors picks
    // whichever comes first in the list.
    if (left <= cx && cx <= right && top <= cy && cy <= bottom) return m;
  }
  return std::nullopt;
}

void position_toast_window(platform::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor.ok() || !*monitor) return;
  auto size = window.outer_size();
  // A failed size query falls back to the toast's spec width; a missing monitor leaves the window
  // where it is.
  std::uint32_t width = size.ok() ? size->width : kToastFallbackWidth;
  (void)window.set_position(toast_position(**monitor, width));
}

void position_overlay_window(platform::Window& window) {
  std::optional<platform::Monitor> chosen;
  // The monitor under the cursor is tried first. If the cursor or monitor list cannot be read, or
  // no monitor holds the cursor, the window's current monitor is used.
  if (auto cursor = window.cursor_position(); cursor.ok()) {
    if (auto monitors = window.available_monitors(); monitors.ok()) chosen = monitor_at(*monitors, *cursor);
  }
  if (!chosen) {
    auto current = window.current_monitor();
    if (!current.ok() || !*current) return;
    chosen = **current;
  }
  auto size = window.outer_size();
  (void)window.set_position(overlay_position(*chosen, size.ok() ? *size : kOverlayFallbackSize));
}

Result<void> ensure_popup_window(platform::App& app) {
  return ensure_overlay(app, kPopupLabel, position_overlay_window);
}

void hide_popup_window(platform::App& app) { hide_if_present(app, kPopupLabel); }

Result<void> ensure_toast_window(platform::App& app, std::uint64_t duration_ms) {
  if (auto r = ensure_overlay(app, kToastLabel, position_toast_window); !r.ok()) return r;
  // The timer starts only after the toast was shown or built. It keeps a pointer to `app`, so the
  // App must still exist when the delay ends.
  app.runtime().spawn("hide_toast_after", hide_toast_after(&app, duration_ms));
  return ok();
}

rt::Task<void> hide_toast_after(platform::App* app, std::uint64_t duration_ms) {
  // Clamped so that an absurd duration cannot overflow the clock's time point.
  auto ms = static_cast<std::int64_t>(std::min<std::uint64_t>(duration_ms, std::uint64_t{1} << 40));
  co_await app->runtime().clock().sleep(std::chrono::milliseconds(ms));
  // A toast that is already gone is simply not found, and a failed hide is dropped.
  hide_if_present(*app, kToastLabel);
}

Result<void> ensure_selection_hud(platform::App& app) {
  return ensure_overlay(app, kSelectionHudLabel, position_overlay_window);
}

void hide_selection_hud(platform::App& app) { hide_if_present(app, kSelectionHudLabel); }

Result<void> show_settings_window(platform::App& app) { return show_and_focus(app, kSettingsLabel); }

Result<void> show_onboarding_window(platform::App& app) { return show_and_focus(app, kOnboardingLabel); }

}  // namespace sayloom::tray
