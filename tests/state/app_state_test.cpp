/*
 * Checks the program's shared state. make_app_state puts the loaded settings in a locked slot of
 * their own and leaves every other slot empty or false. Copies of an AppState reach the same
 * slots. clone_config gives settings that later edits of the live ones do not touch, whether it is
 * called on a held guard or run as a task that takes and releases the lock itself.
 */
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include "platform/fake/posix/fake_env.hpp"
#include "runtime/runtime.hpp"

namespace sayloom::state {
namespace {

// Differs from the defaults in the microphone and in the translation list and target, so the
// comparisons below can tell it from a fresh default.
config::Config sample_config() {
  platform::fake::FakeEnvironment env;
  config::Config c = config::default_config(env);
  c.preferred_mic = "USB Mic";
  c.translate_languages = {"de", "fr"};
  c.translate_target_language = "de";
  return c;
}

TEST(AppState, InitialValues) {
  const config::Config loaded = sample_config();
  AppState state = make_app_state(loaded, nullptr);
  EXPECT_FALSE(*state.recording->lock_blocking());
  EXPECT_EQ(*state.translate_target->lock_blocking(), std::nullopt);
  {
    auto active = state.active_recording->lock_blocking();
    EXPECT_FALSE(active->finalize_rx.has_value());
    EXPECT_FALSE(active->stop_tx.has_value());
    EXPECT_FALSE(active->wav_path.has_value());
    EXPECT_FALSE(active->started_at.has_value());
  }
  EXPECT_EQ(*state.config->lock_blocking(), loaded);
  EXPECT_EQ(*state.selection->lock_blocking(), std::nullopt);
  EXPECT_EQ(*state.saved_clipboard->lock_blocking(), std::nullopt);
  // The client is null here because make_app_state was given nullptr.
  EXPECT_EQ(state.http, nullptr);
}

TEST(AppState, EachSlotHasItsOwnLock) {
  AppState state = make_app_state(sample_config(), nullptr);
  auto recording = state.recording->lock_blocking();
  EXPECT_TRUE(state.translate_target->try_lock().has_value());
  EXPECT_TRUE(state.active_recording->try_lock().has_value());
  EXPECT_TRUE(state.config->try_lock().has_value());
  EXPECT_TRUE(state.selection->try_lock().has_value());
  EXPECT_TRUE(state.saved_clipboard->try_lock().has_value());
  // The guard still held from above makes this the one try_lock that fails; the others succeed
  // because each slot locks alone.
  EXPECT_FALSE(state.recording->try_lock().has_value());
}

TEST(AppState, CopiesShareTheSlots) {
  AppState state = make_app_state(sample_config(), nullptr);
  // Copying copies the handles to the slots, not the values, so a write through the copy is read
  // through the original.
  AppState copy = state;
  *copy.recording->lock_blocking() = true;
  EXPECT_TRUE(*state.recording->lock_blocking());
}

TEST(CloneConfig, IsIndependentOfTheLiveSettings) {
  AppState state = make_app_state(sample_config(), nullptr);
  // The guard lives only for this statement, so the block below can lock the live settings again.
  config::Config copy = clone_config(*state.config->lock_blocking());
  {
    auto live = state.config->lock_blocking();
    live->backend_url = "http://changed";
    live->preferred_mic.reset();
    live->translate_languages.push_back("it");
    live->translate_languages[0] = "xx";
    live->send_diagnostics = false;
  }
  EXPECT_EQ(copy, sample_config()) << "a change after the copy does not reach it";
  copy.hotkey = "F1";
  // The live hotkey keeps the value default_config gave it.
  EXPECT_EQ(state.config->lock_blocking()->hotkey, "Control+Space");
}

TEST(CloneConfig, FromATaskReleasesTheLock) {
  rt::Runtime runtime(2);
  AppState state = make_app_state(sample_config(), nullptr);
  config::Config copy = runtime.block_on(clone_config(state.config));
  EXPECT_EQ(copy, sample_config());
  // A successful try_lock shows that the task dropped its guard before block_on returned.
  EXPECT_TRUE(state.config->try_lock().has_value()) << "released after the copy";
}

}  // namespace
}  // namespace sayloom::state
