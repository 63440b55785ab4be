// A fake shell application with a runtime on virtual time, for the window
// helper and tray tests.
#pragma once

#include "platform/fake/shell/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "runtime/virtual_clock.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace sayloom::test_support {

inline platform::ShellConfig all_plugins_config() {
  using platform::Plugin;
  platform::ShellConfig config;
  for (auto p : {Plugin::SingleInstance, Plugin::DeepLink, Plugin::Updater, Plugin::Notification, Plugin::Opener,
                 Plugin::ClipboardManager, Plugin::Autostart}) {
    config.plugins.push_back({p, {}, true});
  }
  return config;
}

struct FakeAppFixture {
  std::shared_ptr<rt::VirtualClock> clock = std::make_shared<rt::VirtualClock>();
  rt::Runtime runtime{2, clock};
  platform::fake::FakeApp app;

  explicit FakeAppFixture(platform::ShellConfig config = all_plugins_config())
      : app(platform::AppContext{"com.kemro.quiblet", "Sayloom", "0.2.29", {"sayloom"}}, std::move(config),
            runtime) {}
  // The runtime stops before the app goes: a task still running on a worker
  // (the update task that set-up spawns, say) must never see a half-destroyed app.
  ~FakeAppFixture() { runtime.shutdown(); }
  FakeAppFixture(const FakeAppFixture&) = delete;
  FakeAppFixture& operator=(const FakeAppFixture&) = delete;

  // Safety net for work that finishes on a runtime worker; not a timing check.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

inline platform::Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                                 double scale = 1.0) {
  return platform::Monitor{"m", {x, y}, {w, h}, scale};
}

}  // namespace sayloom::test_support
