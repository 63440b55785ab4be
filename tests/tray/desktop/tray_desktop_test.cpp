// The running program's tray item as a status-notifier host sees it. Each
// test puts a stand-in watcher on the test's session bus (the program
// registers its item there), then makes the calls a host makes: a left click
// (Activate), the tooltip and icon, the menu and the choice of an entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"
#include "support/status_notifier/status_notifier.hpp"
#include "support/x11_windows/x11_windows.hpp"

namespace {

namespace fs = std::filesystem;
namespace sni = sayloom::testing::sni;
using sayloom::testing::app::eventually;
using sayloom::testing::app::stop;
using sayloom::testing::app::wait_exit;
using sayloom::testing::x11::close_window;
using sayloom::testing::x11::popup_menu_viewable;
using sayloom::testing::x11::window_exists;
using sayloom::testing::x11::window_viewable;
using ::testing::ElementsAre;

constexpr const char* kSettingsTitle = "Sayloom";
constexpr const char* kSettingsReady = "page-test settings: ready /settings.html";

// A user who finished onboarding: the program starts with no window open.
struct Sandbox : sayloom::testing::app::AppSandbox {
  Sandbox()
      : AppSandbox(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD), {.name = "tray", .own_runtime_dir = true}) {
    fs::create_directories(root() / "cfg" / "Sayloom");
    std::ofstream(root() / "cfg" / "Sayloom" / "config.json")
        << R"({"backend_url":"https://backend.invalid","language":"en","hotkey":"Control+Space","preset":"fast",)"
           R"("remove_fillers":true,"launch_at_login":false,"has_completed_onboarding":true})";
    page_script(R"JS(window.__sayloomTest.report("ready " + location.pathname);)JS");
  }
};

// The program, stopped when the test ends however it ends.
struct Running {
  pid_t pid;
  ~Running() {
    if (pid > 0) stop(pid);
  }
};

// The first item that registers with the watcher.
std::optional<sni::ItemAddress> registered_item(const sni::TestWatcher& watcher) {
  if (!eventually([&] { return !watcher.items().empty(); })) return std::nullopt;
  return watcher.items().front();
}

// The settings window is on the screen with its page loaded.
bool settings_open(const Sandbox& box) {
  return eventually([&] { return box.log_has(kSettingsReady) && window_viewable(kSettingsTitle); });
}

TEST(TrayItem, LeftClickOpensTheSettingsAndItCarriesItsTooltipAndIcon) {
  sni::TestWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  Sandbox box;
  Running app{box.start()};
  auto item = registered_item(watcher);
  ASSERT_TRUE(item) << box.log_text();

  auto tip = sni::tooltip(*item);
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->title, "Sayloom");
  EXPECT_EQ(sni::string_property(*item, "Title"), "Sayloom");
  EXPECT_EQ(sni::string_property(*item, "Status"), "Active");
  EXPECT_EQ(sni::string_property(*item, "Category"), "ApplicationStatus");
  // The menu opens on a right click only; a left click is the program's.
  EXPECT_EQ(sni::bool_property(*item, "ItemIsMenu"), false);

  // The icon as ARGB32 in network byte order: the image's corner is
  // transparent, its centre opaque.
  auto pixmaps = sni::icon_pixmaps(*item);
  ASSERT_FALSE(pixmaps.empty());
  const auto& largest = pixmaps.front();
  ASSERT_EQ(largest.width, 256);
  ASSERT_EQ(largest.height, 256);
  ASSERT_EQ(largest.argb.size(), 256u * 256u * 4u);
  EXPECT_EQ(largest.argb[0], 0) << "alpha of the top left pixel";
  EXPECT_EQ(largest.argb[(128 * 256 + 128) * 4], 255) << "alpha of the centre pixel";
  for (const auto& p : pixmaps) EXPECT_EQ(p.argb.size(), static_cast<std::size_t>(p.width) * p.height * 4);

  EXPECT_FALSE(window_exists(kSettingsTitle));
  EXPECT_EQ(sni::call_item(*item, "Activate", 100, 5), std::nullopt);
  EXPECT_TRUE(settings_open(box)) << box.log_text();

  // Closed and clicked again: the window comes back.
  ASSERT_TRUE(close_window(kSettingsTitle));
  ASSERT_TRUE(eventually([] { return !window_viewable(kSettingsTitle); }));
  EXPECT_EQ(sni::call_item(*item, "Activate", 100, 5), std::nullopt);
  EXPECT_TRUE(eventually([] { return window_viewable(kSettingsTitle); }));
}

TEST(TrayItem, TheExportedMenuListsTheEntriesAndTheirChoicesWork) {
  sni::TestWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  Sandbox box;
  Running app{box.start()};
  auto item = registered_item(watcher);
  ASSERT_TRUE(item) << box.log_text();
  auto menu_path = sni::string_property(*item, "Menu");
  ASSERT_TRUE(menu_path);
  auto entries = sni::menu_entries(*item, *menu_path);
  ASSERT_TRUE(entries);
  std::vector<std::string> shown;
  for (const auto& e : *entries) {
    shown.push_back(e.type == "separator" ? "---" : e.label);
    EXPECT_TRUE(e.enabled && e.visible) << e.label;
  }
  ASSERT_THAT(shown, ElementsAre("Open settings", "Sign in / Sign out", "---", "Quit Sayloom"));

  EXPECT_EQ(sni::click_menu_entry(*item, *menu_path, (*entries)[0].id), std::nullopt);
  EXPECT_TRUE(settings_open(box)) << box.log_text();

  EXPECT_EQ(sni::click_menu_entry(*item, *menu_path, (*entries)[3].id), std::nullopt);
  auto code = wait_exit(app.pid);
  if (code) app.pid = 0;  // reaped
  EXPECT_EQ(code, std::optional<int>(0));
}

// A host that does not draw the exported menu asks the item to show it.
TEST(TrayItem, RightClickPopsTheMenuUpWithoutTheSettings) {
  sni::TestWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  Sandbox box;
  Running app{box.start()};
  auto item = registered_item(watcher);
  ASSERT_TRUE(item) << box.log_text();

  EXPECT_EQ(sni::call_item(*item, "ContextMenu", 300, 200), std::nullopt);
  ASSERT_TRUE(eventually([] { return popup_menu_viewable(); }));
  EXPECT_FALSE(window_exists(kSettingsTitle));

  // Chosen with the keyboard, as a user may: the first entry opens the settings.
  ASSERT_EQ(std::system("xdotool key Down key Return"), 0);
  EXPECT_TRUE(settings_open(box)) << box.log_text();
  EXPECT_TRUE(eventually([] { return !popup_menu_viewable(); }));
}

TEST(TrayItem, WithoutAHostItSaysSoAndRegistersOnceOneAppears) {
  Sandbox box;
  Running app{box.start()};
  ASSERT_TRUE(eventually([&] { return box.log_has("tray icon not shown: no status-notifier host on this desktop"); }))
      << box.log_text();

  sni::TestWatcher watcher;  // a panel that starts after the program
  ASSERT_TRUE(watcher.ready());
  auto item = registered_item(watcher);
  ASSERT_TRUE(item) << box.log_text();
  EXPECT_EQ(sni::call_item(*item, "Activate", 0, 0), std::nullopt);
  EXPECT_TRUE(settings_open(box)) << box.log_text();
}

TEST(TrayItem, AWatcherWithoutAHostShowsNothingYetButTheItemRegisters) {
  sni::TestWatcher watcher(/*host_registered=*/false);
  ASSERT_TRUE(watcher.ready());
  Sandbox box;
  Running app{box.start()};
  EXPECT_TRUE(registered_item(watcher)) << box.log_text();  // a host that starts later finds it
  EXPECT_TRUE(eventually([&] { return box.log_has("tray icon not shown: no status-notifier host on this desktop"); }))
      << box.log_text();
}

}  // namespace
