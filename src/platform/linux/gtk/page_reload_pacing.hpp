// When a window's page is loaded again after its web process ended: at once
// while the process ends now and then, after a growing pause while it keeps
// ending soon after each load (a page that brings its process down as it
// loads must not become a busy loop of loads and crashes).
//
// Threads: a plain value, used by one thread at a time (the GTK main thread
// for the windows); no locks.
#pragma once

#include <chrono>
#include <optional>

namespace sayloom::platform::gtk {

class PageReloadPacing {
 public:
  using Clock = std::chrono::steady_clock;

  // An end within this time after the page was loaded again counts as one
  // more in a row.
  static constexpr std::chrono::seconds kSoon{30};
  // The longest pause before a load.
  static constexpr std::chrono::seconds kLongestPause{60};

  // The process ended at `now`: the pause before the page is loaded again
  // (zero: at once). The first two ends in a row are answered at once, each
  // later one with twice the pause of the one before (1 s, 2 s, 4 s, ...,
  // at most kLongestPause); an end more than kSoon after the last load
  // starts a new row.
  std::chrono::milliseconds process_ended(Clock::time_point now);
  // The page is being loaded again at `now`.
  void reloading(Clock::time_point now) { reloaded_at_ = now; }
  // The ends in a row so far, this one included.
  unsigned ends_in_a_row() const { return ends_in_a_row_; }

 private:
  std::optional<Clock::time_point> reloaded_at_;
  unsigned ends_in_a_row_ = 0;
};

}  // namespace sayloom::platform::gtk
