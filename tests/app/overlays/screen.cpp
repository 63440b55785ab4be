/*
 * Reads and arranges the X11 screen for the overlay tests. Each function and Picture::grab opens
 * its own short-lived Xlib connection through Connection, which first installs a handler that
 * ignores X errors. Window lookups walk the window tree from the root, and pixel reads copy an
 * XImage of the root window, scaling each channel to 0–255 with the visual's masks. ScreenWatch
 * calls grab in a loop on its own thread until stop(). Backdrop, Compositor and CpuHogs each hold
 * a window or processes for the object's lifetime and release them in their destructors.
 */
#include "app/overlays/screen.hpp"

#include "platform/x11/child_process.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

extern char** environ;

namespace sayloom::testing::screen {
namespace {

using namespace std::chrono_literals;

// Returning 0 keeps Xlib's default handler from ending the test on an error, such as BadWindow
// when a window disappears between XQueryTree and XGetWindowAttributes.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// An Xlib connection that closes itself.
class Connection {
 public:
  Connection() {
    // The handler is process-wide, and it is set before the display is opened so that it also
    // covers this connection's first requests.
    XSetErrorHandler(ignore_x_errors);
    dpy_ = XOpenDisplay(nullptr);
  }
  ~Connection() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return dpy_; }

 private:
  Display* dpy_ = nullptr;
};

std::string window_title(Display* dpy, Window w) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(dpy, w, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Depth-first search: once `found` is set, every remaining call returns at once. A window with the
// right title but another size is not a match, and its children are still searched. The position
// is the window's origin translated into root coordinates.
void find_in(Display* dpy, Window w, const std::string& title, int width, int height, std::optional<Rect>& found) {
  if (found) return;
  XWindowAttributes attributes{};
  if (window_title(dpy, w) == title && XGetWindowAttributes(dpy, w, &attributes) &&
      attributes.map_state == IsViewable && attributes.width == width && attributes.height == height) {
    int x = 0;
    int y = 0;
    Window child = 0;
    if (XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) {
      found = Rect{x, y, width, height};
      return;
    }
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  // When XQueryTree fails, for example because the window is gone, that subtree is skipped.
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) find_in(dpy, children[i], title, width, height, found);
    if (children != nullptr) XFree(children);
  }
}

// The lowest set bit's position and the width of a channel mask.
int shift_of(unsigned long mask) {
  int shift = 0;
  // For mask 0x00ff00 the loop shifts 8 times and returns 8. A zero mask returns 0 rather than
  // looping forever.
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Scales a masked channel to 0–255. For mask 0x00ff00 and pixel 0x12ab34, value = 0xab = 171 and
// max = 255, giving 171. For a 5-bit mask, a value of 31 gives 255. A zero mask gives 0.
int channel(unsigned long pixel, unsigned long mask) {
  const unsigned long value = (pixel & mask) >> shift_of(mask);
  const unsigned long max = mask >> shift_of(mask);
  return max == 0 ? 0 : static_cast<int>(value * 255 / max);
}

// The argv pointers borrow from `args`, which outlives the call. stdout and stderr go to
// /dev/null, and the program is looked up on PATH. Returns -1 when the spawn fails.
pid_t spawn_quiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool compositor_running() {
  Connection x;
  if (x.get() == nullptr) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x.get()));
  // A running compositor owns the _NET_WM_CM_S<screen> selection, so any owner at all counts as
  // running.
  return XGetSelectionOwner(x.get(), XInternAtom(x.get(), name.c_str(), False)) != None;
}

}  // namespace

// For (200, 100, 50) this gives 200 - 50 = 150; any grey gives 0.
int Pixel::chroma() const { return std::max({r, g, b}) - std::min({r, g, b}); }

std::optional<Rect> find_window(const std::string& title, int width, int height) {
  Connection x;
  if (x.get() == nullptr) return std::nullopt;
  std::optional<Rect> found;
  find_in(x.get(), DefaultRootWindow(x.get()), title, width, height, found);
  return found;
}

std::vector<Rect> unmanaged_windows() {
  Connection x;
  Display* dpy = x.get();
  std::vector<Rect> out;
  if (dpy == nullptr) return out;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a{};
    // Only direct children of the root are checked. Windows as wide as the screen are excluded,
    // which leaves out a full-screen Backdrop.
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
        a.width < DisplayWidth(dpy, DefaultScreen(dpy))) {
      out.push_back({a.x, a.y, a.width, a.height});
    }
  }
  if (children != nullptr) XFree(children);
  return out;
}

std::optional<Picture> Picture::grab(const Rect& area) {
  Connection x;
  Display* dpy = x.get();
  if (dpy == nullptr || area.width <= 0 || area.height <= 0) return std::nullopt;
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Picture picture;
  picture.width_ = area.width;
  picture.height_ = area.height;
  // Pixels are stored row by row, matching the y * width + x index in Picture::at.
  picture.pixels_.reserve(static_cast<std::size_t>(area.width * area.height));
  for (int py = 0; py < area.height; ++py) {
    for (int px = 0; px < area.width; ++px) {
      const unsigned long v = XGetPixel(image, px, py);
      picture.pixels_.push_back(
          {channel(v, image->red_mask), channel(v, image->green_mask), channel(v, image->blue_mask)});
    }
  }
  XDestroyImage(image);
  return picture;
}

ScreenWatch::ScreenWatch(const Rect& area, std::function<bool(const Picture&)> wanted)
    : area_(area), wanted_(std::move(wanted)) {
  // The thread is started in the body, after every member it uses is constructed. `wanted_` runs
  // outside the lock, and each grab is followed by a 15 ms pause.
  thread_ = std::thread([this] {
    while (!stopping_.load()) {
      if (auto picture = Picture::grab(area_)) {
        if (wanted_(*picture)) seen_wanted_.store(true);
        std::lock_guard lock(mutex_);
        pictures_.push_back(std::move(*picture));
      }
      std::this_thread::sleep_for(15ms);
    }
  });
}

// stop() is safe to reach twice: after the first join, joinable() is false.
ScreenWatch::~ScreenWatch() { (void)stop(); }

std::vector<Picture> ScreenWatch::stop() {
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return std::move(pictures_);
}

void Picture::save_ppm(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  // Binary PPM: a "P6" header with width, height and maximum value 255, followed by three raw
  // bytes per pixel.
  std::fprintf(f, "P6\n%d %d\n255\n", width_, height_);
  for (const Pixel& p : pixels_) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(p.r), static_cast<unsigned char>(p.g),
                                  static_cast<unsigned char>(p.b)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

std::string active_window_title() {
  Connection x;
  Display* dpy = x.get();
  if (dpy == nullptr) return {};
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib returns format-32 property items as longs, so the window id is read as an unsigned
    // long.
    if (count == 1) active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return active == 0 ? std::string() : window_title(dpy, active);
}

// The connection stays open for the object's lifetime, because closing it would destroy the
// window.
Backdrop::Backdrop(std::uint32_t rgb) {
  XSetErrorHandler(ignore_x_errors);
  Display* dpy = XOpenDisplay(nullptr);
  display_ = dpy;
  if (dpy == nullptr) return;
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  // A 24-bit TrueColor screen (Xvfb's): the pixel value is the colour.
  attributes.background_pixel = rgb;
  window_ = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(DisplayWidth(dpy, screen)),
                          static_cast<unsigned>(DisplayHeight(dpy, screen)), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(dpy, window_);
  // The window is sent to the bottom of the stacking order. XSync makes sure the server has mapped
  // and lowered it before the constructor returns.
  XLowerWindow(dpy, window_);
  XSync(dpy, False);
}

Backdrop::~Backdrop() {
  auto* dpy = static_cast<Display*>(display_);
  if (dpy == nullptr) return;
  if (window_ != 0) XDestroyWindow(dpy, window_);
  XCloseDisplay(dpy);
}

Compositor::Compositor() {
  pid_ = spawn_quiet({"xcompmgr"});
  if (pid_ <= 0) return;
  // Polls for up to 200 × 50 ms, about 10 s. ok_ stays false if no compositor appears in that
  // time.
  for (int i = 0; i < 200 && !ok_; ++i) {
    ok_ = compositor_running();
    if (!ok_) std::this_thread::sleep_for(50ms);
  }
}

Compositor::~Compositor() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // Until the screen has no compositor again.
  for (int i = 0; i < 100 && compositor_running(); ++i) std::this_thread::sleep_for(50ms);
}

CpuHogs::CpuHogs(int count, std::chrono::seconds limit) {
  for (int i = 0; i < count; ++i) {
    // A failed fork returns -1, so it adds no pid and fewer hogs run.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child only spins: the default action of SIGALRM ends it.
      ::alarm(static_cast<unsigned>(limit.count()));
      // volatile keeps the loop from being optimised away, so the child really keeps a processor
      // busy.
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids_.push_back(pid);
  }
}

CpuHogs::~CpuHogs() {
  // Every hog is sent SIGKILL before any is reaped, so they end together instead of one at a time.
  for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
}

bool click_at(int x, int y) {
  // From a few pixels away, so that the page sees the pointer arrive even
  // when it was already there (a window shown under a pointer that did not
  // move gets no motion).
  auto r = run_command({"xdotool", "mousemove", "--sync", std::to_string(x + 7), std::to_string(y + 3), "sleep", "0.1",
                        "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"},
                       20s);
  // A status that is absent, or anything but 0, gives false.
  return r.status == std::optional<int>(0);
}

bool press_keys(const std::vector<std::string>& keys) {
  // Waits 60 ms between keys.
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  auto r = run_command(argv, 20s);
  return r.status == std::optional<int>(0);
}

}  // namespace sayloom::testing::screen
