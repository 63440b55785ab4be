// The program's set-up on the fake shell with a fake desktop (clipboard,
// keys, foreground program, accessibility, key state, window focus), fake
// credentials and a test backend, on virtual time: what the selection
// features do, step by step.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/shell/fake_shell.hpp"
#include "runtime/virtual_clock.hpp"
#include "lib/run.hpp"
#include "lib/services.hpp"
#include "lib/setup.hpp"
#include "log/capture.hpp"
#include "paste/text_insertion.hpp"
#include "platform/fake/credentials/fake_credentials.hpp"
#include "platform/fake/posix/fake_env.hpp"
#include "platform/fake/posix/fake_files.hpp"
#include "platform/fake/window_focus/fake_window_focus.hpp"
#include "platform/fake/x11like/fake_desktop.hpp"
#include "runtime/runtime.hpp"
#include "selection/capture.hpp"
#include "selection/selection_globals.hpp"
#include "state/app_state.hpp"
#include "support/test_backend/test_backend.hpp"

namespace sayloom::test_support {

using namespace std::chrono_literals;

// A keyboard whose Ctrl+C copies what the test selected in the "focused
// application", and that notes the virtual time of each Ctrl+C.
class CopyingKeyboard final : public platform::Keyboard {
 public:
  CopyingKeyboard(platform::fake::FakeDesktop& desktop, rt::Clock& clock) : desktop_(desktop), clock_(clock) {}

  Result<std::unique_ptr<platform::KeyInjection>> open_injection() override {
    return desktop_.keyboard.open_injection();
  }
  std::size_t send_events(std::span<const platform::KeyEvent> events) override {
    const std::size_t sent = desktop_.keyboard.send_events(events);
    std::lock_guard lock(mutex_);
    sent_at_.push_back(clock_.now());
    if (sent == events.size() && selection_) {
      std::lock_guard desktop_lock(desktop_.mutex());
      desktop_.clipboard_text = *selection_;
    }
    return sent;
  }

  // What Ctrl+C copies from now on (none: nothing).
  void select(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    selection_ = std::move(text);
  }
  std::vector<rt::TimePoint> sent_at() const {
    std::lock_guard lock(mutex_);
    return sent_at_;
  }

 private:
  platform::fake::FakeDesktop& desktop_;
  rt::Clock& clock_;
  mutable std::mutex mutex_;
  std::optional<std::string> selection_;
  std::vector<rt::TimePoint> sent_at_;
};

// Ctrl is down for the first `ctrl_down_checks` questions about it; every
// key asked is noted in order.
class ScriptedKeyState final : public platform::KeyState {
 public:
  bool is_down(std::uint16_t vk) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(vk);
    if (vk != 0x11) return false;
    if (ctrl_down_checks_ == 0) return false;
    --ctrl_down_checks_;
    return true;
  }
  void hold_ctrl_for(int checks) {
    std::lock_guard lock(mutex_);
    ctrl_down_checks_ = checks;
    asked_.clear();
  }
  std::vector<std::uint16_t> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  int ctrl_down_checks_ = 0;
  std::vector<std::uint16_t> asked_;
};

inline constexpr platform::WindowId kTargetWindow = 42;

struct SelectionFixture {
  // Declared first: destroyed last, after the shell and its runtime.
  testing::TestBackend backend;
  platform::fake::FakeCredentials credentials;
  platform::fake::FakeEnvironment env{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}};
  platform::fake::FakeFiles files;
  platform::fake::FakeDesktop desktop;
  platform::fake::FakeWindowFocus focus;
  ScriptedKeyState keys;
  std::shared_ptr<rt::VirtualClock> clock = std::make_shared<rt::VirtualClock>();
  CopyingKeyboard keyboard{desktop, *clock};
  paste::TextInsertion insertion{desktop.clipboard, keyboard, desktop.foreground, desktop.accessibility};
  lib::Services services = make_services();
  std::unique_ptr<rt::Runtime> runtime = std::make_unique<rt::Runtime>(2, clock);
  std::unique_ptr<platform::fake::FakeApp> fake_app;
  log::CaptureForTest log;

  explicit SelectionFixture(bool auto_popup = true) {
    selection::WATCHER_HUD_ARMED.store(false);
    selection::TARGET_WINDOW.store(platform::kNoWindow);
    selection::CLIPBOARD_CLAIM.release();
    files.put("/cfg/Sayloom/config.json",
              R"({"backend_url":")" + backend.url() +
                  R"(","language":"en","hotkey":"Control+Space","preset":"fast","remove_fillers":true,)"
                  R"("launch_at_login":false,"has_completed_onboarding":true,"selection_auto_popup":)" +
                  (auto_popup ? "true" : "false") + "}");
    lib::SetupHooks hooks = lib::default_setup_hooks();
    hooks.selection_watcher = nullptr;  // tests poll the watcher themselves
    hooks.auto_update_task = nullptr;   // no other sleeper on the virtual clock
    fake_app = std::make_unique<platform::fake::FakeApp>(
        platform::AppContext{"com.kemro.quiblet", "Sayloom", "0.2.29", {"sayloom"}},
        lib::make_shell_config(services, hooks), *runtime);
    EXPECT_TRUE(lib::setup_app(app(), services, hooks).ok());
    focus.open(kTargetWindow);
    set_clipboard("ORIGINAL");
  }
  ~SelectionFixture() {
    runtime->shutdown();  // pending time-outs end here, before the app goes
    fake_app.reset();
  }

  lib::Services make_services() {
    lib::Services s{env, files, &credentials};
    s.text_insertion = &insertion;
    s.key_state = &keys;
    s.window_focus = &focus;
    s.accessibility_switch = &desktop.accessibility_switch_control;
    return s;
  }

  platform::fake::FakeApp& app() { return *fake_app; }
  state::AppState& app_state() { return app().state<state::AppState>(); }

  void sign_in() { credentials.set_secret("Sayloom", "app-jwt", "tok"); }

  // ---- the fake desktop ----
  void set_clipboard(std::optional<std::string> text) {
    std::lock_guard lock(desktop.mutex());
    desktop.clipboard_text = std::move(text);
  }
  std::optional<std::string> clipboard() {
    std::lock_guard lock(desktop.mutex());
    return desktop.clipboard_text;
  }
  std::vector<std::string> clipboard_writes() { return desktop.journal_with_prefix("clipboard.write"); }

  // ---- AppState ----
  std::optional<std::string> stored_selection() { return *app_state().selection->lock_blocking(); }
  std::optional<std::string> saved_clipboard() { return *app_state().saved_clipboard->lock_blocking(); }

  // ---- the heads-up window ----
  bool hud_visible() {
    auto window = app().get_window("selection-hud");
    if (!window) return false;
    auto visible = window->is_visible();
    return visible.ok() && *visible;
  }
  std::size_t count_calls(const std::string& call) {
    std::size_t n = 0;
    for (const auto& c : app().calls()) n += c == call ? 1 : 0;
    return n;
  }
  std::size_t resets() {
    std::size_t n = 0;
    for (const auto& e : app().emitted()) n += e.event == "selection-reset" && e.payload.is_null() ? 1 : 0;
    return n;
  }

  // ---- time ----
  static bool eventually(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Lets `d` of virtual time pass, waking each sleeper in turn (tasks that
  // sleep again within `d` are woken too).
  void pass(rt::Duration d) {
    const rt::TimePoint end = clock->now() + d;
    for (;;) {
      auto next = clock->next_deadline();
      if (!next || *next > end) break;
      clock->advance_to(*next);
      settle();
    }
    clock->advance_to(end);
    settle();
  }
  // Waits until the runtime has nothing to run: every live task asleep.
  void settle() {
    ASSERT_TRUE(eventually([&] { return clock->sleepers() >= runtime->pending_tasks(); }))
        << "tasks " << runtime->pending_tasks() << " sleepers " << clock->sleepers();
  }

  // ---- the features ----
  // A capture as a press of the selection hotkey starts it, run to its end
  // (its time-out then sleeps). Ctrl+C copies `selected`.
  void capture(std::optional<std::string> selected) {
    keyboard.select(std::move(selected));
    app().runtime().spawn("capture_selection", selection::capture_selection(&app()));
    settle();
    // The capture's own steps are at most 50 ms apart; older time-outs are further.
    for (int step = 0; step < 100; ++step) {
      if (runtime->pending_tasks() == 0) break;
      auto next = clock->next_deadline();
      if (!next || *next - clock->now() > 600ms) break;
      clock->advance_to(*next);
      settle();
    }
  }

  // A page call of cmd_polish_selection, through the 80 ms before the paste.
  std::pair<bool, nlohmann::ordered_json> polish(nlohmann::json args = nlohmann::json::object()) {
    const std::size_t clicks = desktop.journal_with_prefix("keys.click").size();
    auto reply = app().invoke("cmd_polish_selection", std::move(args), "selection-hud");
    EXPECT_TRUE(eventually([&] { return reply->settled() || clock->sleepers() >= runtime->pending_tasks(); }));
    paused_before_paste = false;
    if (!reply->settled()) {
      auto next = clock->next_deadline();
      EXPECT_TRUE(next && *next - clock->now() == 80ms);
      paused_before_paste = desktop.journal_with_prefix("keys.click").size() == clicks;
      clock->advance_to(*next);
    }
    auto answer = reply->wait();
    settle();
    return answer;
  }
  // The last polish slept 80 ms before it pasted anything.
  bool paused_before_paste = false;
};

}  // namespace sayloom::test_support
