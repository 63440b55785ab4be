/*
 * Tests the tray builder and its menu and icon handlers against the fake shell app of
 * FakeAppFixture. build_tray is checked for the spec it hands the shell: id, tooltip, four menu
 * entries, a 256 by 256 icon and both handlers set. It is also checked for how it reports an icon
 * that will not decode and a shell that refuses the tray. on_tray_menu_event and
 * on_tray_icon_event are called directly with ids and click events. The tests then read back the
 * fake app's recorded calls, exit requests, opener activity and captured log lines.
 */
#include "tray/tray.hpp"
#include "tray/windows.hpp"

#include "app/assets/embedded_assets.hpp"
#include "fake_app_fixture.hpp"
#include "log/capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::tray {
namespace {

using sayloom::test_support::FakeAppFixture;
using ::testing::ElementsAre;
using platform::MouseButton;
using platform::MouseButtonState;

TEST(BuildTray, BuildsTheIconMenuAndHandlers) {
  FakeAppFixture f;
  ASSERT_TRUE(build_tray(f.app).ok());
  auto tray = f.app.tray();
  ASSERT_TRUE(tray.has_value());
  const auto& spec = tray->spec;
  EXPECT_EQ(spec.id, "main-tray");
  EXPECT_EQ(spec.tooltip, "Sayloom");
  EXPECT_FALSE(spec.menu_on_left_click);
  ASSERT_EQ(spec.menu.size(), 4u);
  EXPECT_EQ(spec.menu[0].id, "open");
  EXPECT_EQ(spec.menu[0].text, "Open settings");
  EXPECT_EQ(spec.menu[1].id, "sign_in");
  EXPECT_EQ(spec.menu[1].text, "Sign in / Sign out");
  EXPECT_TRUE(spec.menu[2].separator());
  EXPECT_EQ(spec.menu[3].id, "quit");
  EXPECT_EQ(spec.menu[3].text, "Quit Sayloom");
  for (const auto& item : spec.menu) EXPECT_TRUE(item.enabled);
  EXPECT_EQ(spec.icon.width, 256u);
  EXPECT_EQ(spec.icon.height, 256u);
  // 256 × 256 × 4 = 262144 bytes, four per pixel, so the spec carries decoded RGBA pixels rather
  // than the PNG bytes.
  EXPECT_EQ(spec.icon.pixels.size(), 256u * 256u * 4u);
  EXPECT_TRUE(spec.on_menu_event && spec.on_icon_event);
}

TEST(BuildTray, EmbeddedIconIsA256SquareRgbaPng) {
  auto png = assets::tray_icon_png();
  // 33 bytes is the 8-byte PNG signature plus the whole IHDR chunk (4 length, 4 type, 13 data, 4
  // CRC), which covers every offset read below.
  ASSERT_GT(png.size(), 33u);
  // IHDR: width, height, bit depth 8, colour type 6 (RGBA), interlace 0.
  auto u32 = [&](std::size_t at) {
    // PNG stores integers most significant byte first, so the four bytes are assembled big-endian;
    // IHDR data starts at 16 (8 signature + 4 length + 4 type).
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           std::uint32_t{png[at + 3]};
  };
  EXPECT_EQ(u32(16), 256u);
  EXPECT_EQ(u32(20), 256u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png[28], 0);
}

TEST(BuildTray, UndecodableIconFailsWithLoadTrayIcon) {
  FakeAppFixture f;
  // Starts like a PNG signature but stops after seven bytes, so decoding must fail before any tray
  // is built.
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  auto r = build_tray(f.app, garbage);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "load tray icon");
  // At least two links: the "load tray icon" context on top of the decoder's own cause.
  EXPECT_GE(r.error().chain().size(), 2u);
  EXPECT_FALSE(f.app.tray().has_value());
}

TEST(BuildTray, ShellFailureIsReturnedUnchanged) {
  FakeAppFixture f;
  f.app.fail_tray = "no tray for you";
  auto r = build_tray(f.app);
  ASSERT_FALSE(r.ok());
  // The shell's message comes back as a one-entry chain, with no context added by build_tray.
  EXPECT_EQ(r.error().chain(), std::vector<std::string>{"no tray for you"});
}

TEST(SignInUrl, IsTheWebsiteConnectPage) {
  EXPECT_THAT(sign_in_url(), ::testing::StartsWith("https://"));
  EXPECT_THAT(sign_in_url(), ::testing::EndsWith("/connect-app"));
}

TEST(TrayMenu, OpenShowsSettingsAndDropsErrors) {
  FakeAppFixture f;
  on_tray_menu_event(f.app, {"open"});
  on_tray_menu_event(f.app, {"open"});
  // Two opens give three calls: the first only builds the window, and the second finds it and
  // shows then focuses it.
  EXPECT_THAT(f.app.calls(), ElementsAre("build settings", "show settings", "focus settings"));
  f.app.fail("show", "settings");
  log::CaptureForTest capture;
  on_tray_menu_event(f.app, {"open"});
  // The failed show is swallowed without writing any log record.
  EXPECT_TRUE(capture.records().empty());
}

TEST(TrayMenu, QuitAsksToExitWithCodeZero) {
  FakeAppFixture f;
  // A settings window is already built, so quit is checked with a window open.
  ASSERT_TRUE(f.app.build_window(*window_spec("settings")).ok());  // windows open
  on_tray_menu_event(f.app, {"quit"});
  EXPECT_THAT(f.app.exit_requests(), ElementsAre(std::optional<int>(0)));
  EXPECT_EQ(f.app.exit_code(), 0);
}

TEST(TrayMenu, SignInOpensThePageInTheBrowser) {
  FakeAppFixture f;
  log::CaptureForTest capture;
  on_tray_menu_event(f.app, {"sign_in"});
  EXPECT_THAT(f.app.fake_opener().opened_urls(), ElementsAre(sign_in_url()));
  // The opener succeeded, so the spawn fallback was never tried.
  EXPECT_TRUE(f.app.fake_opener().spawned().empty());
  EXPECT_THAT(capture.lines(), ElementsAre("[INFO] opening sign-in URL: " + sign_in_url(),
                                           "[INFO] sign-in URL opened OK"));
  // The log target is checked on the first record only.
  EXPECT_EQ(capture.records()[0].target, "sayloom_lib::tray");
}

TEST(TrayMenu, SignInFallsBackToXdgOpenWhenTheOpenerFails) {
  FakeAppFixture f;
  f.app.fake_opener().fail_open = "no browser";
  // The spawn failure after the fallback adds no third log line, as the expectation below shows.
  f.app.fake_opener().fail_spawn = "no xdg-open";  // dropped without a log
  log::CaptureForTest capture;
  on_tray_menu_event(f.app, {"sign_in"});
  EXPECT_THAT(capture.lines(),
              ElementsAre("[INFO] opening sign-in URL: " + sign_in_url(),
                          "[ERROR] opener plugin failed (no browser) — falling back to xdg-open"));
  // The fallback spawns xdg-open with the URL as its only argument.
  EXPECT_THAT(f.app.fake_opener().spawned(), ElementsAre(std::vector<std::string>{"xdg-open", sign_in_url()}));
}

TEST(TrayMenu, UnknownIdsDoNothing) {
  FakeAppFixture f;
  // Ids are matched exactly: a case change, a trailing space, the empty id and a window label all
  // miss.
  for (const char* id : {"Open", "quit ", "", "settings"}) on_tray_menu_event(f.app, {id});
  EXPECT_TRUE(f.app.calls().empty());
  EXPECT_TRUE(f.app.exit_requests().empty());
  EXPECT_TRUE(f.app.fake_opener().opened_urls().empty());
}

TEST(TrayIcon, OneLeftClickCreatesTheWindowOnceThenShowsAndFocusesIt) {
  FakeAppFixture f;
  on_tray_icon_event(f.app, platform::TrayClick{MouseButton::Left, MouseButtonState::Down});
  on_tray_icon_event(f.app, platform::TrayClick{MouseButton::Left, MouseButtonState::Up});
  // These are the same three calls that two "open" menu events produce.
  EXPECT_THAT(f.app.calls(), ElementsAre("build settings", "show settings", "focus settings"));
}

TEST(TrayIcon, OtherEventsDoNothing) {
  FakeAppFixture f;
  // A double-click, right and middle buttons, and hover enter, move and leave; none of them may
  // reach the window helpers.
  const platform::TrayIconEvent events[] = {
      platform::TrayDoubleClick{MouseButton::Left},
      platform::TrayClick{MouseButton::Right, MouseButtonState::Up},
      platform::TrayClick{MouseButton::Middle, MouseButtonState::Down},
      platform::TrayEnter{},
      platform::TrayMove{},
      platform::TrayLeave{},
  };
  for (const auto& e : events) on_tray_icon_event(f.app, e);
  EXPECT_TRUE(f.app.calls().empty());
}

}  // namespace
}  // namespace sayloom::tray
