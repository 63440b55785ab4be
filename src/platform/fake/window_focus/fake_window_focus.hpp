// A window focus that tests script: a set of live windows and the one in
// front. Records "focus.query", "focus.is_window N", "focus.activate N".
//
// Threads: any thread; one mutex guards the state and the journal.
#pragma once

#include "platform/window_focus.hpp"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sayloom::platform::fake {

class FakeWindowFocus final : public WindowFocus {
 public:
  WindowId foreground_window() override;
  bool is_window(WindowId window) override;
  bool activate_window(WindowId window) override;

  // A live window; `front` also puts it in front.
  void open(WindowId window, bool front = true);
  // The window goes away (it is no longer in front either).
  void close(WindowId window);
  WindowId front() const;
  std::vector<std::string> journal() const;

 private:
  mutable std::mutex mutex_;
  std::set<WindowId> live_;
  WindowId front_ = kNoWindow;
  std::vector<std::string> journal_;
};

}  // namespace sayloom::platform::fake
