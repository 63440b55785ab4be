// The hotkey thread on the fake shell, a fake hotkey manager and a fake key
// state, on virtual time. The tasks a press starts only count their starts.
#pragma once

#include "../../lib/lib_fixture.hpp"
#include "config/config.hpp"
#include "hotkey/hotkey_text.hpp"
#include "hotkey/thread/hotkey_thread.hpp"
#include "log/capture.hpp"
#include "platform/fake/hotkeys/fake_hotkeys.hpp"
#include "platform/fake/key_state/fake_key_state.hpp"
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace sayloom::hotkey {

using namespace std::chrono_literals;

inline std::uint32_t id_of(std::string_view text) { return parse_hotkey(text).value().id; }

class HotkeyFixture : public ::testing::Test, public test_support::LibFixture {
 protected:
  void SetUp() override {
    config::Config config = config::default_config(env);
    config.hotkey = "Control+Space";
    config.selection_hotkey = "Control+Alt+P";
    app.manage(std::make_shared<state::AppState>(state::make_app_state(config, nullptr)));
  }

  void TearDown() override {
    if (hotkey_thread_shared(app)) stop(app);
  }

  // Ends the application's hotkey thread and its watchers (the program never
  // does; tests must, before the application goes).
  void stop(platform::App& a) {
    for (std::uint16_t vk : {0x20, 0x44, 0x4B}) keys.release(vk);
    std::shared_ptr<HotkeyThreadShared> shared = hotkey_thread_shared(a);
    shared->stop_requested = true;
    ASSERT_TRUE(eventually([&] {
      clock->advance(25ms);
      return !shared->thread_running && shared->live_watchers == 0;
    }));
  }

  // Another application with its own hotkey thread on the same clock and
  // fakes (one thread per application), installed with these texts.
  std::unique_ptr<platform::fake::FakeApp> fresh_app(const std::string& dictation,
                                                     const std::string& selection = "Control+Alt+P") {
    auto other = std::make_unique<platform::fake::FakeApp>(platform::AppContext{"id", "Sayloom", "0", {}},
                                                           platform::ShellConfig{}, runtime);
    config::Config config = config::default_config(env);
    config.hotkey = dictation;
    config.selection_hotkey = selection;
    other->manage(std::make_shared<state::AppState>(state::make_app_state(config, nullptr)));
    EXPECT_TRUE(install_hotkey_thread(*other, deps()).ok());
    EXPECT_TRUE(clock->wait_for_sleepers(1));
    return other;
  }

  void set_texts(std::string dictation, std::string selection) {
    auto config = app.state<state::AppState>().config->lock_blocking();
    config->hotkey = std::move(dictation);
    config->selection_hotkey = std::move(selection);
  }

  HotkeyDeps deps() {
    HotkeyDeps d;
    d.make_manager = system.factory();
    d.key_state = &keys;
    d.tasks.toggle_recording = [this](platform::App*) { ++toggles; return noop(); };
    d.tasks.stop_on_hold_release = [this](platform::App*) { ++stops; return noop(); };
    d.tasks.capture_selection = [this](platform::App*) { ++captures; return noop(); };
    return d;
  }

  // Installs the thread and waits until it sleeps after its first pass.
  void install() {
    ASSERT_TRUE(install_hotkey_thread(app, deps()).ok());
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  }

  // Moves time by `d` and waits until the hotkey loop of `a` and every hold
  // watcher sleep again (or have ended). With `d` at least the loop's 20 ms,
  // the loop has run one pass at the new time.
  void step(rt::Duration d, platform::App& a) {
    std::shared_ptr<HotkeyThreadShared> shared = hotkey_thread_shared(a);
    clock->advance(d);
    ASSERT_TRUE(eventually([&] {
      return clock->sleepers() == 1u + static_cast<std::size_t>(shared->live_watchers.load());
    }));
  }
  void step(rt::Duration d) { step(d, app); }

  // Moves time in small steps until `done` holds.
  bool advance_until(const std::function<bool()>& done) {
    return eventually([&] {
      if (done()) return true;
      clock->advance(5ms);
      return false;
    });
  }

  // A page call, settled while virtual time runs on.
  std::pair<bool, nlohmann::ordered_json> call(const std::string& command, const std::string& accelerator) {
    auto reply = app.invoke(command, {{"accelerator", accelerator}});
    EXPECT_TRUE(advance_until([&] { return reply->settled(); }));
    return reply->wait();
  }

  std::size_t lines(std::string_view message) const {
    std::size_t n = 0;
    for (const auto& m : capture.messages()) n += m == message ? 1 : 0;
    return n;
  }

  int config_changed_events() const {
    int n = 0;
    for (const auto& e : app.emitted()) n += e.event == "config-changed" ? 1 : 0;
    return n;
  }

  static rt::Task<void> noop() { co_return; }

  platform::fake::FakeHotkeySystem system;
  platform::fake::FakeKeyState keys;
  std::atomic<int> toggles{0};
  std::atomic<int> stops{0};
  std::atomic<int> captures{0};
  log::CaptureForTest capture;
};

}  // namespace sayloom::hotkey
