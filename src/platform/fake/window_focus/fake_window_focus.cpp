/*
 * Scripted window focus: a set of live window ids and one front id, guarded by one mutex. Only the
 * three interface queries write to the journal; open, close, front and journal do not, so the
 * journal holds just what the code under test asked for.
 */
#include "platform/fake/window_focus/fake_window_focus.hpp"

namespace sayloom::platform::fake {

WindowId FakeWindowFocus::foreground_window() {
  std::lock_guard lock(mutex_);
  journal_.push_back("focus.query");
  return front_;
}

bool FakeWindowFocus::is_window(WindowId window) {
  std::lock_guard lock(mutex_);
  journal_.push_back("focus.is_window " + std::to_string(window));
  return live_.contains(window);
}

bool FakeWindowFocus::activate_window(WindowId window) {
  std::lock_guard lock(mutex_);
  journal_.push_back("focus.activate " + std::to_string(window));
  // An unknown or closed window cannot be activated; the front window stays as it was, but the
  // attempt is still journaled.
  if (!live_.contains(window)) return false;
  front_ = window;
  return true;
}

void FakeWindowFocus::open(WindowId window, bool front) {
  std::lock_guard lock(mutex_);
  live_.insert(window);
  if (front) front_ = window;
}

void FakeWindowFocus::close(WindowId window) {
  std::lock_guard lock(mutex_);
  live_.erase(window);
  if (front_ == window) front_ = kNoWindow;
}

WindowId FakeWindowFocus::front() const {
  std::lock_guard lock(mutex_);
  return front_;
}

std::vector<std::string> FakeWindowFocus::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

}  // namespace sayloom::platform::fake
