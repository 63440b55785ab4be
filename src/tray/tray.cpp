/*
 * Builds the tray icon from PNG bytes with a fixed four-entry menu and routes its events. Menu ids
 * go to the settings window, application exit or the sign-in page, and left clicks on the icon go
 * to the settings window. The sign-in page is opened through the opener first; if that fails, the
 * fallback program is started detached with the same URL.
 */
#include "tray/tray.hpp"

#include "app/assets/embedded_assets.hpp"
#include "config/config.hpp"
#include "log/log.hpp"
#include "platform/platform_names.hpp"
#include "platform/png.hpp"
#include "tray/windows.hpp"

#include <fmt/format.h>

namespace sayloom::tray {
namespace {

void open_sign_in_page(platform::App& app) {
  std::string url = sign_in_url();
  log::info(log::kTray, "opening sign-in URL: {}", url);
  platform::Opener* opener = app.opener();
  // A missing opener becomes an ordinary error, so both cases reach the same error log line below.
  Result<void> opened = opener != nullptr ? opener->open_url(url) : Result<void>(Error("opener plugin not registered"));
  if (opened.ok()) {
    log::info(log::kTray, "sign-in URL opened OK");
    return;
  }
  log::error(log::kTray, "opener plugin failed ({}) — falling back to {}", opened.error(),
             platform::kOpenFallbackText);
  // Without an opener there is nothing to start the fallback with, so the failure ends with the
  // log line alone.
  if (opener != nullptr) {
    // Not waited for; a failure to start it is dropped.
    (void)opener->spawn_detached({std::string(platform::kOpenFallbackProgram), url});
  }
}

}  // namespace

std::string sign_in_url() { return fmt::format("{}/connect-app", config::builtin_backend_origin()); }

Result<void> build_tray(platform::App& app) { return build_tray(app, assets::tray_icon_png()); }

Result<void> build_tray(platform::App& app, std::span<const std::uint8_t> icon_png) {
  platform::TraySpec spec;
  spec.menu = {
      {"open", "Open settings", true},
      {"sign_in", "Sign in / Sign out", true},
      {"", "", true},  // separator
      {"quit", "Quit Sayloom", true},
  };
  spec.id = std::string(kTrayId);
  auto icon = platform::decode_png_rgba(icon_png);
  // A PNG that does not decode ends set-up here with the error wrapped as "load tray icon", and no
  // tray is built.
  if (!icon.ok()) return std::move(icon).error().context("load tray icon");
  spec.icon = std::move(*icon);
  // Left clicks go to on_tray_icon_event, which opens settings, instead of popping up the menu.
  spec.menu_on_left_click = false;
  spec.tooltip = std::string(kTrayTooltip);
  spec.on_menu_event = on_tray_menu_event;
  spec.on_icon_event = on_tray_icon_event;
  return app.build_tray(std::move(spec));
}

void on_tray_menu_event(platform::App& app, const platform::TrayMenuEvent& event) {
  // Any other id, including the separator's empty one, is ignored.
  if (event.id == "open") {
    (void)show_settings_window(app);
  } else if (event.id == "quit") {
    app.exit(0);
  } else if (event.id == "sign_in") {
    open_sign_in_page(app);
  }
}

void on_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event) {
  // Press and release both count: one left click shows the window twice.
  if (const auto* click = std::get_if<platform::TrayClick>(&event);
      click != nullptr && click->button == platform::MouseButton::Left) {
    (void)show_settings_window(app);
  }
}

}  // namespace sayloom::tray
