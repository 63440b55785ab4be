// Paste turns: first come, first served; a turn waits while a hotkey's key
// is held down and is kept until the application has taken the text.
#include "paste/paste_turn.hpp"

#include "log/capture.hpp"
#include "platform/fake/key_state/fake_key_state.hpp"
#include "platform/fake/x11like/fake_desktop.hpp"
#include "tray/fake_app_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace sayloom::paste {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWaiting = "paste: a hotkey's key is held down \u2014 waiting for its release";

struct Order {
  std::mutex mutex;
  std::vector<std::string> names;
  void add(std::string name) {
    std::lock_guard lock(mutex);
    names.push_back(std::move(name));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return names;
  }
};

// A paste: its turn, its name in the order, 50 ms of sending with the turn.
rt::Task<void> paste_in_turn(platform::App* app, Order* order, std::string name) {
  PasteTurn turn = co_await take_paste_turn(app, "paste");
  order->add(std::move(name));
  co_await app->runtime().clock().sleep(50ms);
}

rt::Task<void> wait_taken(platform::App* app, TextInsertion* insertion, PasteResult pasted, std::atomic<bool>* done) {
  co_await wait_text_taken(app, *insertion, pasted);
  *done = true;
}

class PasteTurnTest : public ::testing::Test, public test_support::FakeAppFixture {
 protected:
  std::size_t queued() { return app.try_state<PasteTurns>()->turn().waiters(); }
  // Lets the sleeping task take one poll step of `step`.
  void step(std::chrono::milliseconds step) {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(step);
  }

  platform::fake::FakeKeyState keys;
  platform::fake::FakeDesktop desk;
  TextInsertion insertion{desk.clipboard, desk.keyboard, desk.foreground, desk.accessibility};
  log::CaptureForTest capture;
  Order order;
};

TEST_F(PasteTurnTest, TurnsGoInOrderOnceTheHotkeyKeyIsReleased) {
  ASSERT_TRUE(register_paste_turns(app, &keys));
  keys.set_hotkey_key_down(true);
  runtime.spawn("first", paste_in_turn(&app, &order, "first"));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  runtime.spawn("second", paste_in_turn(&app, &order, "second"));
  ASSERT_TRUE(eventually([&] { return queued() == 1; }));

  for (int i = 0; i < 5; ++i) step(20ms);  // the key stays down: nobody pastes
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_TRUE(order.get().empty());
  EXPECT_EQ(capture.count(kWaiting), 1u);

  keys.set_hotkey_key_down(false);
  step(20ms);
  ASSERT_TRUE(eventually([&] { return order.get().size() == 1; }));
  EXPECT_EQ(queued(), 1u);  // the second waits while the first sends
  step(50ms);
  ASSERT_TRUE(eventually([&] { return order.get().size() == 2; }));
  EXPECT_EQ(order.get(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(capture.contains("paste: waited 120 ms for the hotkey's key to be released"));
  EXPECT_EQ(capture.count(kWaiting), 1u);  // the second found the key up
  step(50ms);
}

TEST_F(PasteTurnTest, WithoutAKeyStateATurnIsTakenAtOnce) {
  // No registration: the set-up of a program without a desktop.
  keys.set_hotkey_key_down(true);
  runtime.spawn("only", paste_in_turn(&app, &order, "only"));
  ASSERT_TRUE(eventually([&] { return order.get().size() == 1; }));
  EXPECT_FALSE(capture.contains(kWaiting));
  step(50ms);
}

TEST_F(PasteTurnTest, TheTurnIsKeptUntilTheApplicationTookTheText) {
  struct Case {
    const char* name;
    PasteResult pasted;
    bool taken_later;                // the application asks for the text 20-30 ms later
    std::chrono::milliseconds held;  // how long the turn is kept
  };
  const Case cases[] = {
      {"Ctrl+V, taken", {false, PasteKeys::kCtrlV}, true, 30ms},
      {"Ctrl+V, never taken", {false, PasteKeys::kCtrlV}, false, kTextTakeBound},
      {"Ctrl+Shift+V, taken", {false, PasteKeys::kCtrlShiftV}, true, 30ms},
      {"clipboard only", {true, PasteKeys::kCtrlV}, false, 0ms},
      {"Shift+Insert (PRIMARY, waited for already)", {false, PasteKeys::kShiftInsert}, false, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk.clipboard_taken = false;
    std::atomic<bool> done{false};
    const rt::TimePoint start = clock->now();
    runtime.spawn("wait", wait_taken(&app, &insertion, c.pasted, &done));
    while (!done) {
      ASSERT_TRUE(eventually([&] { return done || clock->sleepers() == 1; }));
      if (done) break;
      if (c.taken_later && clock->now() - start >= 20ms) desk.clipboard_taken = true;
      clock->advance(10ms);
    }
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start), c.held);
  }
}

}  // namespace
}  // namespace sayloom::paste
