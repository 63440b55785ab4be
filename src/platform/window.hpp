// Web-view windows of the desktop shell: how a window is described when it is
// built, and the operations on a built window.
//
// Real implementation: src/platform/linux/gtk/ (GTK 3 + WebKitGTK). Test
// implementation: src/platform/fake/shell/ (records every operation, injects
// failures, answers queries from a scripted screen).
//
// Threads: every `Window` operation may be called from any thread. The shell
// carries it out on the main (UI) thread:
// - setters (show, hide, set_focus, set_position, close) called from another
//   thread are posted and return at once; their result then only says
//   whether the request could be posted (a window that is already gone is
//   reported as an error). On the main thread they run inline and report the
//   toolkit's own result.
// - queries (outer_size, current_monitor, available_monitors,
//   cursor_position, is_visible) block the calling thread until the main
//   thread has answered; on the main thread they run inline, so they never
//   deadlock.
// No lock of the caller is taken; implementations hold their own registry
// lock only for look-ups, never while a toolkit call runs.
#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sayloom::platform {

// Coordinates and sizes in physical (device) pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// The pointer position; fractional on toolkits that track sub-pixels.
struct CursorPosition {
  double x = 0;
  double y = 0;
};

// One monitor: the whole monitor's rectangle (not its work area) in
// physical pixels, and its scale factor (physical pixels per logical pixel).
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// Everything a window is built from. Sizes are logical pixels; the shell
// scales them by the monitor's scale factor.
struct WindowSpec {
  std::string label;  // unique among the live windows; also the page stem
  std::string page;   // the embedded page the window loads, e.g. "settings.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;   // both set or both empty
  std::optional<double> min_height;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;  // transparent window and transparent web view
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool focused = true;  // take keyboard focus when created
  // false: the window never takes the keyboard focus, neither when created
  // nor when clicked (its page still gets the mouse)
  bool accepts_focus = true;
  bool centred = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  // Moves the window's outer top-left corner.
  virtual Result<void> set_position(PhysicalPosition position) = 0;
  // Closes the window as if the user had closed it; it is then destroyed and
  // its label becomes free.
  virtual Result<void> close() = 0;

  // Size including the frame, if any.
  virtual Result<PhysicalSize> outer_size() = 0;
  // The monitor the window is on; nullopt when the toolkit knows none.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<CursorPosition> cursor_position() = 0;
  virtual Result<bool> is_visible() = 0;

 protected:
  Window() = default;
  Window(const Window&) = default;
  Window& operator=(const Window&) = default;
};

}  // namespace sayloom::platform
