/*
 * Tests the window helpers: the spec table for the five window labels, the double-to-int32
 * truncation, and where the popup and toast are placed. It also covers the call order and error
 * reporting of the ensure, show and hide helpers, and the toast's auto-hide timer. Placement runs
 * the real helpers against the fake shell's screen model of monitors, cursor, each window's
 * monitor and size, and queries set to fail; each case reads back the position the fake window was
 * moved to. The timer tests drive the fixture's VirtualClock: they wait until the timer task
 * sleeps, advance time, then poll the call list, since the hide runs on a runtime worker.
 */
#include "tray/windows.hpp"

#include "fake_app_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace sayloom::tray {
namespace {

using platform::CursorPosition;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using ::testing::ElementsAre;
using sayloom::test_support::FakeAppFixture;
using sayloom::test_support::monitor;

TEST(WindowSpecs, MatchTheTableOfTheFiveWindows) {
  struct Row {
    std::string_view label;
    std::string title;
    double w, h;
    // One flag sets every overlay trait: an overlay skips the taskbar and is transparent and on
    // top, with no decorations, focus or shadow; a regular window is the reverse.
    bool overlay;
  };
  for (const Row& row : {Row{"popup", "Sayloom", 360, 56, true}, Row{"toast", "Sayloom", 380, 44, true},
                         Row{"selection-hud", "Sayloom", 300, 56, true}, Row{"settings", "Sayloom", 720, 540, false},
                         Row{"onboarding", "Welcome to Sayloom", 560, 600, false}}) {
    SCOPED_TRACE(std::string(row.label));
    auto spec = window_spec(row.label);
    ASSERT_TRUE(spec.has_value());
    // The page file is always the label plus ".html".
    EXPECT_EQ(spec->page, std::string(row.label) + ".html");
    EXPECT_EQ(spec->title, row.title);
    EXPECT_EQ(spec->width, row.w);
    EXPECT_EQ(spec->height, row.h);
    EXPECT_TRUE(spec->visible);
    EXPECT_EQ(spec->skip_taskbar, row.overlay);
    EXPECT_EQ(spec->decorations, !row.overlay);
    EXPECT_EQ(spec->transparent, row.overlay);
    EXPECT_EQ(spec->always_on_top, row.overlay);
    EXPECT_FALSE(spec->always_on_bottom);
    EXPECT_EQ(spec->focused, !row.overlay);
    EXPECT_EQ(spec->accepts_focus, !row.overlay);
    EXPECT_EQ(spec->shadow, !row.overlay);
  }
  // Only settings and onboarding are checked beyond the shared table, for sizing and centring.
  auto settings = *window_spec("settings");
  EXPECT_TRUE(settings.resizable);
  EXPECT_EQ(settings.min_width, 640);
  EXPECT_EQ(settings.min_height, 480);
  EXPECT_FALSE(settings.centred);
  auto onboarding = *window_spec("onboarding");
  EXPECT_FALSE(onboarding.resizable);
  EXPECT_TRUE(onboarding.centred);
  EXPECT_FALSE(onboarding.min_width.has_value());
  // A label outside the five gets no spec.
  EXPECT_FALSE(window_spec("main").has_value());
}

TEST(Truncate, DropsTheFractionTowardZeroAndClamps) {
  // 52 × 1.5 = 78 exactly; this is the popup's 52-pixel bottom margin at scale 1.5, used in the
  // placement cases.
  EXPECT_EQ(truncate_to_i32(52.0 * 1.5), 78);
  EXPECT_EQ(truncate_to_i32(52.0 * 1.25), 65);
  // -7.9 gives -7, toward zero, not -8 as a floor would.
  EXPECT_EQ(truncate_to_i32(-7.9), -7);
  // NaN maps to 0, and values beyond int32, infinity included, clamp to the nearest limit.
  EXPECT_EQ(truncate_to_i32(std::nan("")), 0);
  EXPECT_EQ(truncate_to_i32(1e12), INT32_MAX);
  EXPECT_EQ(truncate_to_i32(-1e12), INT32_MIN);
  EXPECT_EQ(truncate_to_i32(std::numeric_limits<double>::infinity()), INT32_MAX);
}

// One placement of the popup (overlay rule) or the toast (toast rule),
// through the real helpers against the fake shell.
struct PlacementCase {
  std::string name;
  std::vector<platform::Monitor> monitors;
  std::optional<CursorPosition> cursor;
  int window_monitor = 0;                  // -1: the window is on no monitor
  std::optional<PhysicalSize> window_size;  // nullopt: the size the window was built with
  std::vector<std::string> failing;        // queries that fail
  std::optional<PhysicalPosition> expected;  // nullopt: not moved
};

// gtest prints a failing parameter with this, so a failure shows the case name instead of the
// struct's raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class PopupPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PopupPlacement, PlacesThePopupWhereTheRuleSays) {
  const PlacementCase& c = GetParam();
  FakeAppFixture f;
  f.app.screen().monitors = c.monitors;
  f.app.screen().cursor = c.cursor;
  f.app.screen().window_monitor["popup"] = c.window_monitor;
  if (c.window_size) f.app.screen().window_size["popup"] = *c.window_size;
  for (const auto& op : c.failing) f.app.fail(op, "popup");

  // The popup rule exercised below: centred across its monitor, with its bottom edge truncate(52 ×
  // scale) pixels above the monitor's bottom.
  ASSERT_TRUE(ensure_popup_window(f.app).ok());
  auto window = f.app.fake_window("popup");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->position(), c.expected);
}

// Single FHD case: x = (1920 − 360) / 2 = 780 and y = 1080 − 56 − 52 = 972.
const auto kFhd = monitor(0, 0, 1920, 1080);
// kRight starts where kFhd ends, at x = 1920; a popup there lands at 1920 + (2560 − 360) / 2 =
// 3020 and 1440 − 108 = 1332.
const auto kRight = monitor(1920, 0, 2560, 1440);

INSTANTIATE_TEST_SUITE_P(
    Overlay, PopupPlacement,
    ::testing::Values(
        PlacementCase{"single_monitor", {kFhd}, CursorPosition{100, 100}, 0, {}, {}, PhysicalPosition{780, 972}},
        PlacementCase{"cursor_on_second_monitor", {kFhd, kRight}, CursorPosition{2500.7, 700}, 0, {}, {},
                      PhysicalPosition{1920 + 1100, 1440 - 108}},
        PlacementCase{"shared_edge_first_listed_wins", {kFhd, kRight}, CursorPosition{1920.9, 500}, 1, {}, {},
                      PhysicalPosition{780, 972}},
        PlacementCase{"window_wider_than_monitor", {monitor(0, 0, 300, 200)}, CursorPosition{10, 10}, 0,
                      PhysicalSize{360, 56}, {}, PhysicalPosition{-30, 92}},
        PlacementCase{"monitor_left_of_primary", {kFhd, monitor(-1920, -200, 1920, 1080)},
                      CursorPosition{-100, 300}, 0, {}, {}, PhysicalPosition{-1920 + 780, -200 + 972}},
        PlacementCase{"scale_one_and_a_half", {monitor(0, 0, 2880, 1620, 1.5)}, CursorPosition{5, 5}, 0,
                      PhysicalSize{540, 84}, {}, PhysicalPosition{1170, 1620 - (84 + 78)}},
        PlacementCase{"cursor_query_fails_uses_window_monitor", {kFhd, kRight}, std::nullopt, 1, {}, {},
                      PhysicalPosition{3020, 1332}},
        PlacementCase{"monitor_list_fails_uses_window_monitor", {kFhd, kRight}, CursorPosition{100, 100}, 1, {},
                      {"available_monitors"}, PhysicalPosition{3020, 1332}},
        PlacementCase{"cursor_on_no_monitor_uses_window_monitor", {kFhd}, CursorPosition{5000, 5000}, 0, {}, {},
                      PhysicalPosition{780, 972}},
        PlacementCase{"no_monitor_at_all_is_not_moved", {kFhd}, CursorPosition{5000, 5000}, -1, {}, {},
                      std::nullopt},
        PlacementCase{"window_monitor_query_fails_is_not_moved", {kFhd}, std::nullopt, 0, {},
                      {"current_monitor"}, std::nullopt},
        PlacementCase{"size_query_fails_uses_360_by_56", {kFhd}, CursorPosition{1, 1}, 0, PhysicalSize{999, 999},
                      {"outer_size"}, PhysicalPosition{780, 972}}),
    [](const auto& p) { return p.param.name; });

// Toast rule: centred on the toast's own monitor, 40 × scale pixels below its top, whatever
// monitor the cursor is on.
TEST(ToastPlacement, CentresOnTheToastsOwnMonitorFortyLogicalPixelsDown) {
  FakeAppFixture f;
  f.app.screen().monitors = {kFhd, monitor(1920, 0, 3000, 2000, 1.5)};
  f.app.screen().cursor = CursorPosition{100, 100};  // the cursor's monitor plays no part
  f.app.screen().window_monitor["toast"] = 1;
  f.app.screen().window_size["toast"] = PhysicalSize{570, 66};
  ASSERT_TRUE(ensure_toast_window(f.app, 3000).ok());
  // x = 1920 + (3000 − 570) / 2 = 3135; y = 0 + 40 × 1.5 = 60.
  EXPECT_EQ(f.app.fake_window("toast")->position(), (PhysicalPosition{1920 + 1215, 60}));
}

TEST(ToastPlacement, FallsBackTo380WideAndSkipsWithoutMonitor) {
  FakeAppFixture f;
  f.app.screen().monitors = {kFhd};
  f.app.fail("outer_size", "toast");
  ASSERT_TRUE(ensure_toast_window(f.app, 3000).ok());
  // With its size unknown the toast counts as 380 wide: (1920 − 380) / 2 = 770, and y = 40 at
  // scale 1.
  EXPECT_EQ(f.app.fake_window("toast")->position(), (PhysicalPosition{770, 40}));

  FakeAppFixture g;
  g.app.screen().monitors = {kFhd};
  g.app.fail("current_monitor", "toast");
  ASSERT_TRUE(ensure_toast_window(g.app, 3000).ok());
  // Without its own monitor the toast keeps no position at all.
  EXPECT_FALSE(g.app.fake_window("toast")->position().has_value());
}

TEST(EnsureOverlay, BuildsAndPlacesOnceThenPlacesAndShows) {
  FakeAppFixture f;
  f.app.screen().monitors = {kFhd};
  f.app.screen().cursor = CursorPosition{1, 1};
  // Both helpers run twice on one fixture; clear_calls keeps each helper's record apart.
  for (auto [ensure, label] : {std::pair{&ensure_popup_window, "popup"},
                               std::pair{&ensure_selection_hud, "selection-hud"}}) {
    SCOPED_TRACE(label);
    f.app.clear_calls();
    ASSERT_TRUE(ensure(f.app).ok());
    ASSERT_TRUE(ensure(f.app).ok());
    auto calls = f.app.calls();
    ASSERT_EQ(calls.size(), 4u);
    // The first call builds and moves but does not show, since a new overlay is created visible.
    EXPECT_EQ(calls[0], std::string("build ") + label);  // a new window is visible already
    EXPECT_THAT(calls[1], ::testing::StartsWith(std::string("move ") + label));
    EXPECT_THAT(calls[2], ::testing::StartsWith(std::string("move ") + label));  // moved first,
    EXPECT_EQ(calls[3], std::string("show ") + label);                           // then shown
  }
}

TEST(EnsureOverlay, ReportsBuildAndShowFailures) {
  FakeAppFixture f;
  // A build failure comes back with the shell's message unchanged.
  f.app.fail("build", "popup", "label taken");
  auto built = ensure_popup_window(f.app);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message(), "label taken");

  f.app.clear_failures();
  ASSERT_TRUE(ensure_selection_hud(f.app).ok());
  // The HUD exists by now, so this second call reaches show and returns that failure.
  f.app.fail("show", "selection-hud", "show failed");
  auto shown = ensure_selection_hud(f.app);
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().message(), "show failed");
}

TEST(HideHelpers, IgnoreMissingWindowsAndFailures) {
  FakeAppFixture f;
  hide_popup_window(f.app);
  hide_selection_hud(f.app);
  // With no window built, hiding makes no call at all.
  EXPECT_TRUE(f.app.calls().empty());

  ASSERT_TRUE(ensure_popup_window(f.app).ok());
  f.app.fail("hide", "popup");
  // A failing hide is swallowed by the helper.
  hide_popup_window(f.app);  // no crash, nothing reported
  f.app.clear_failures();
  hide_popup_window(f.app);
  EXPECT_EQ(f.app.calls().back(), "hide popup");
}

TEST(ShowSettings, BuildsOnceThenShowsAndFocuses) {
  FakeAppFixture f;
  ASSERT_TRUE(show_settings_window(f.app).ok());
  ASSERT_TRUE(show_settings_window(f.app).ok());
  EXPECT_THAT(f.app.calls(), ElementsAre("build settings", "show settings", "focus settings"));
  // Settings is built and shown but never placed.
  EXPECT_FALSE(f.app.fake_window("settings")->position().has_value());  // never moved
}

TEST(ShowSettings, NoFocusAfterAFailedShowAndFocusFailureIsReported) {
  FakeAppFixture f;
  ASSERT_TRUE(show_onboarding_window(f.app).ok());
  f.app.clear_calls();
  f.app.fail("show", "onboarding", "show failed");
  auto r = show_onboarding_window(f.app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "show failed");
  // The failed show leaves no recorded call, and focus is never tried after it.
  EXPECT_TRUE(f.app.calls().empty());

  f.app.clear_failures();
  f.app.fail("focus", "onboarding", "focus failed");
  auto focused = show_onboarding_window(f.app);
  ASSERT_FALSE(focused.ok());
  // Once show succeeds, a focus failure is returned in the same way.
  EXPECT_EQ(focused.error().message(), "focus failed");
}

// ---- toast timers on virtual time ----

bool toast_hidden(FakeAppFixture& f, std::size_t times) {
  std::size_t n = 0;
  // Each hide adds an entry, so repeated hides are counted and compared with at least times.
  for (const auto& c : f.app.calls()) n += c == "hide toast";
  return n >= times;
}

TEST(ToastTimer, HidesAfterTheDuration) {
  FakeAppFixture f;
  f.app.screen().monitors = {kFhd};
  ASSERT_TRUE(ensure_toast_window(f.app, 3000).ok());
  // Advancing only after the timer task is asleep keeps the advance from landing before the timer
  // starts waiting.
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  f.clock->advance(std::chrono::milliseconds(2999));
  // At 2999 ms the timer is still asleep and nothing has been hidden.
  EXPECT_EQ(f.clock->sleepers(), 1u);
  EXPECT_FALSE(toast_hidden(f, 1));
  f.clock->advance(std::chrono::milliseconds(1));
  // The hide runs on a runtime worker, so it is polled for rather than checked at once.
  ASSERT_TRUE(FakeAppFixture::eventually([&] { return toast_hidden(f, 1); }));
  EXPECT_EQ(f.app.fake_window("toast")->is_visible().value(), false);
}

TEST(ToastTimer, TwoToastsTwoSecondsApartHideWhenTheFirstTimerEnds) {
  FakeAppFixture f;
  f.app.screen().monitors = {kFhd};
  ASSERT_TRUE(ensure_toast_window(f.app, 3000).ok());
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  f.clock->advance(std::chrono::milliseconds(2000));
  // Each show starts a timer of its own; this second one ends at t = 5 s.
  ASSERT_TRUE(ensure_toast_window(f.app, 3000).ok());  // shown again at t = 2 s
  ASSERT_TRUE(f.clock->wait_for_sleepers(2));
  f.clock->advance(std::chrono::milliseconds(1000));  // t = 3 s: the first timer ends
  ASSERT_TRUE(FakeAppFixture::eventually([&] { return toast_hidden(f, 1); }));
  // The earlier timer hid the toast at t = 3 s even though it was shown again at 2 s.
  EXPECT_EQ(f.clock->sleepers(), 1u);  // the second timer still runs; nothing restarted it
  f.clock->advance(std::chrono::milliseconds(2000));
  ASSERT_TRUE(FakeAppFixture::eventually([&] { return toast_hidden(f, 2); }));
}

TEST(ToastTimer, AFailedShowStartsNoTimer) {
  FakeAppFixture f;
  ASSERT_TRUE(ensure_toast_window(f.app, 3000).ok());
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  f.app.fail("show", "toast");
  // Once show fails, no new timer is started.
  EXPECT_FALSE(ensure_toast_window(f.app, 3000).ok());
  EXPECT_EQ(f.clock->sleepers(), 1u);
  // Only the first toast's timer is asleep and pending.
  EXPECT_EQ(f.runtime.pending_tasks(), 1u);
}

}  // namespace
}  // namespace sayloom::tray
