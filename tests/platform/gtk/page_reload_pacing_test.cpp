// The pause before a window's page is loaded again after its web process
// ended: none while the process ends now and then, a growing one (bounded)
// while it keeps ending soon after each load.
#include "platform/linux/gtk/page_reload_pacing.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sayloom::platform::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = PageReloadPacing::Clock;

struct End {
  std::chrono::milliseconds after_reload;  // since the page's latest reload
  std::chrono::milliseconds pause;         // expected
};

struct Case {
  const char* name;
  std::vector<End> ends;
};

TEST(PageReloadPacing, PausesGrowOnlyWhileThePageKeepsEndingSoonAfterItsReload) {
  const std::vector<Case> cases = {
      {"ends far apart are each answered at once", {{0ms, 0ms}, {31s, 0ms}, {45s, 0ms}, {10min, 0ms}}},
      {"a page ending as it loads backs off up to the longest pause",
       {{0ms, 0ms}, {200ms, 0ms}, {200ms, 1s}, {200ms, 2s}, {200ms, 4s}, {200ms, 8s}, {200ms, 16s}, {200ms, 32s},
        {200ms, 60s}, {200ms, 60s}}},
      {"a calm spell after a row of ends starts afresh",
       {{0ms, 0ms}, {1s, 0ms}, {1s, 1s}, {1s, 2s}, {30s, 0ms}, {1s, 0ms}, {1s, 1s}}},
      {"just inside the limit still counts as soon", {{0ms, 0ms}, {29999ms, 0ms}, {29999ms, 1s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageReloadPacing pacing;
    Clock::time_point now{};
    bool first = true;
    for (const End& end : c.ends) {
      if (!first) now += end.after_reload;  // the first end comes before any reload
      first = false;
      const auto pause = pacing.process_ended(now);
      EXPECT_EQ(pause, end.pause) << "end " << pacing.ends_in_a_row() << " in a row";
      now += pause;
      pacing.reloading(now);
    }
  }
}

TEST(PageReloadPacing, ALongRowNeverOverflowsThePause) {
  PageReloadPacing pacing;
  Clock::time_point now{};
  for (int i = 0; i < 200; ++i) {
    const auto pause = pacing.process_ended(now);
    EXPECT_GE(pause, 0ms);
    EXPECT_LE(pause, PageReloadPacing::kLongestPause);
    now += pause;
    pacing.reloading(now);
  }
  EXPECT_EQ(pacing.process_ended(now + 1s), PageReloadPacing::kLongestPause);
}

}  // namespace
}  // namespace sayloom::platform::gtk
