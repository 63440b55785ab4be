#include "platform/linux/gtk/page_reload_pacing.hpp"

#include <algorithm>

namespace sayloom::platform::gtk {

std::chrono::milliseconds PageReloadPacing::process_ended(Clock::time_point now) {
  const bool soon_after_reload = reloaded_at_ && now - *reloaded_at_ < kSoon;
  ends_in_a_row_ = soon_after_reload ? ends_in_a_row_ + 1 : 1;
  if (ends_in_a_row_ <= 2) return std::chrono::milliseconds(0);
  // 1 s for the third, doubled for each one after it; the shift is bounded
  // before it could overflow.
  const unsigned doublings = std::min(ends_in_a_row_ - 3, 16u);
  const std::chrono::milliseconds pause = std::chrono::seconds(1) * (1LL << doublings);
  return std::min<std::chrono::milliseconds>(pause, kLongestPause);
}

}  // namespace sayloom::platform::gtk
