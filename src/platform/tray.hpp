// The tray (status-notifier) icon with its context menu.
//
// Real implementation: src/platform/linux/gtk/sni_tray.hpp (a status-notifier
// item on the session bus).
// Test implementation: src/platform/fake/shell/ (records the built tray and
// lets a test raise menu and icon events).
//
// Threads: `build_tray` runs on the main thread. Menu and icon handlers are
// called on the main thread by the shell's event loop.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace sayloom::platform {

class App;

// Decoded image: width × height pixels, 4 bytes each (R, G, B, A), rows top
// to bottom without padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator() const { return id.empty() && text.empty(); }
};

struct TrayMenuEvent {
  std::string id;  // the chosen entry's id
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Down, Up };

struct TrayClick {
  MouseButton button = MouseButton::Left;
  MouseButtonState state = MouseButtonState::Up;
};
struct TrayDoubleClick {
  MouseButton button = MouseButton::Left;
};
struct TrayEnter {};
struct TrayMove {};
struct TrayLeave {};
using TrayIconEvent = std::variant<TrayClick, TrayDoubleClick, TrayEnter, TrayMove, TrayLeave>;

struct TraySpec {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(App&, const TrayMenuEvent&)> on_menu_event;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

}  // namespace sayloom::platform
