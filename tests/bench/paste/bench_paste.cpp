// Benchmark (not a test): on a private Xvfb desktop with a focused GTK entry,
// the time of paste_text (clipboard write + Ctrl+V until the entry shows the
// text) against a bare XTest key event round trip (XTestFakeKeyEvent +
// XSync), and their ratio.
//
//   bench_paste [iterations]
#include "paste/text_insertion.hpp"
#include "platform/linux/atspi/atspi_accessibility.hpp"
#include "platform/linux/x11/x11_clipboard.hpp"
#include "platform/linux/x11/x11_foreground.hpp"
#include "platform/linux/x11/x11_keyboard.hpp"
#include "platform/x11/desktop_session.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Sorts a copy and takes the element at size / 2, the upper of the two middle values when the
// count is even; an empty vector gives 0 rather than reading out of range.
double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

// Iterations default to 30, and any argument below 1 (including text that atoi reads as 0) is
// raised to 1.
int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  sayloom::testing::DesktopSession session(/*with_session_bus=*/true);
  auto helper = sayloom::testing::EntryHelper::start(session.temp_dir());

  sayloom::platform::x11::X11Clipboard clipboard;
  sayloom::platform::x11::X11Keyboard keyboard;
  sayloom::platform::x11::X11Foreground foreground;
  sayloom::platform::atspi::AtspiAccessibility accessibility;
  sayloom::paste::TextInsertion paste{clipboard, keyboard, foreground, accessibility};

  // Warm-up: connections, clipboard thread, accessibility bus.
  std::string expected = "warm ";
  // The warm-up paste goes first, so one-time setup costs stay out of the timed loop below.
  if (!paste.paste_text("warm ").ok()) return 1;
  if (helper.wait_for_text(expected, 10s) != expected) return 1;

  std::vector<double> paste_us, call_us;
  for (int i = 0; i < iterations; ++i) {
    // Each piece is distinct and the entry keeps everything pasted so far, so the whole text is
    // compared with the running expected string.
    const std::string piece = fmt::format("p{} ", i);
    expected += piece;
    const auto start = Clock::now();
    // call_us measures only the return of paste_text; paste_us, taken after the polling below,
    // also includes the wait until the entry shows the text.
    auto result = paste.paste_text(piece);
    call_us.push_back(us_since(start));
    if (!result.ok()) {
      fmt::print(stderr, "paste failed: {:?}\n", result.error());
      return 1;
    }
    // Polls every 100 µs and gives up after 10 s (10e6 µs from start).
    while (helper.text() != expected) {
      if (us_since(start) > 10e6) {
        fmt::print(stderr, "the entry did not show the text\n");
        return 1;
      }
      std::this_thread::sleep_for(100us);
    }
    paste_us.push_back(us_since(start));
  }

  // Where the time of one paste goes.
  std::vector<double> write_us, foreground_us, probe_us, keys_us;
  // Times each step of a paste on its own, discarding the results, so the medians show where the
  // time of paste_text goes.
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    (void)paste.write_clipboard_text("x");
    write_us.push_back(us_since(start));
    start = Clock::now();
    (void)paste.foreground_exe_name();
    foreground_us.push_back(us_since(start));
    start = Clock::now();
    (void)accessibility.focused_element(false);
    probe_us.push_back(us_since(start));
    start = Clock::now();
    {
      // Control down and up only: no text reaches the entry.
      auto keys = keyboard.open_injection();
      if (keys.ok()) {
        (void)(*keys)->press(sayloom::platform::Key::Control);
        (void)(*keys)->release(sayloom::platform::Key::Control);
      }
    }
    keys_us.push_back(us_since(start));
  }

  // Uses its own display connection, so each XTest sample is a bare request with no library layer
  // in between.
  Display* dpy = XOpenDisplay(nullptr);
  const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
  std::vector<double> xtest_us;
  for (int i = 0; i < iterations * 10; ++i) {
    const auto start = Clock::now();
    // Even i presses Shift and odd i releases it; iterations * 10 samples keep presses and
    // releases paired.
    XTestFakeKeyEvent(dpy, shift, (i % 2) == 0 ? True : False, CurrentTime);
    // XSync waits for the server's reply, so each sample is a full round trip rather than a queued
    // request.
    XSync(dpy, False);
    xtest_us.push_back(us_since(start));
  }
  // One more release, so Shift is never left held on the display.
  XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
  XSync(dpy, False);
  XCloseDisplay(dpy);

  const double paste_median = median_us(paste_us);
  const double call_median = median_us(call_us);
  const double xtest_median = median_us(xtest_us);
  fmt::print("iterations:                         {}\n", iterations);
  fmt::print("paste_text until entry shows (med): {:.1f} us\n", paste_median);
  fmt::print("paste_text call alone (median):     {:.1f} us\n", call_median);
  fmt::print("XTest key event + XSync (median):   {:.1f} us\n", xtest_median);
  fmt::print("  clipboard write (median):         {:.1f} us\n", median_us(write_us));
  fmt::print("  foreground name (median):         {:.1f} us\n", median_us(foreground_us));
  fmt::print("  accessibility probe (median):     {:.1f} us\n", median_us(probe_us));
  fmt::print("  key session, Ctrl down+up (med):  {:.1f} us\n", median_us(keys_us));
  fmt::print("ratio paste / XTest round trip:     {:.1f}\n", paste_median / xtest_median);
  return 0;
}
