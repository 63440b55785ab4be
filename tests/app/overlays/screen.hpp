// The screen as a person sees it, for the overlay tests: the program's
// windows found by title and size, pixels read from the root window (what a
// compositor made of the windows, or the windows themselves without one),
// the active window, a backdrop of one colour under everything, the xcompmgr
// compositor and processes that keep the processors busy.
//
// Threads: the test's thread; no locks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace sayloom::testing::screen {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A viewable window titled `title` whose own size is `width` x `height`, with
// its position on the root window.
std::optional<Rect> find_window(const std::string& title, int width, int height);

// Viewable windows that the window manager does not manage (menus, lists
// and tooltips), with their position on the root window.
std::vector<Rect> unmanaged_windows();

struct Pixel {
  int r = 0;
  int g = 0;
  int b = 0;
  int luminance() const { return (r * 299 + g * 587 + b * 114) / 1000; }
  // How far from grey: the largest difference of two channels.
  int chroma() const;
};

// A picture of part of the screen, read from the root window.
class Picture {
 public:
  static std::optional<Picture> grab(const Rect& area);
  int width() const { return width_; }
  int height() const { return height_; }
  Pixel at(int x, int y) const { return pixels_[static_cast<std::size_t>(y * width_ + x)]; }
  // Saves it as a binary PPM (for a look at a failure).
  void save_ppm(const std::string& path) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Pixel> pixels_;
};

// Pictures of one area of the screen, taken one after another on a thread
// of its own from construction until stop(), as a camera on the screen
// would: what a person sees during a showing. `wanted` is asked about each
// picture (on that thread); seen_wanted() tells whether one matched.
class ScreenWatch {
 public:
  ScreenWatch(const Rect& area, std::function<bool(const Picture&)> wanted);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;
  bool seen_wanted() const { return seen_wanted_.load(); }
  // Ends the watch; the pictures in the order they were taken.
  std::vector<Picture> stop();

 private:
  Rect area_;
  std::function<bool(const Picture&)> wanted_;
  std::atomic<bool> seen_wanted_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards pictures_
  std::vector<Picture> pictures_;
  std::thread thread_;
};

// The title of the window the window manager names active, "" when none.
std::string active_window_title();

// A window of one colour covering the screen below every other window (not
// managed by the window manager).
class Backdrop {
 public:
  explicit Backdrop(std::uint32_t rgb);
  ~Backdrop();
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

// xcompmgr, running once a compositor owns the screen; stopped on
// destruction. ok() is false when it could not start.
class Compositor {
 public:
  Compositor();
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// `count` processes that spin on the processors until they are destroyed
// or `limit` passes, whichever comes first.
class CpuHogs {
 public:
  CpuHogs(int count, std::chrono::seconds limit);
  ~CpuHogs();
  CpuHogs(const CpuHogs&) = delete;
  CpuHogs& operator=(const CpuHogs&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// Moves the pointer to (x, y) on the screen and clicks the first button, as
// a person would (xdotool); false when xdotool failed.
bool click_at(int x, int y);
// Keys through xdotool, e.g. "Down", "Return", "ctrl+space".
bool press_keys(const std::vector<std::string>& keys);

}  // namespace sayloom::testing::screen
