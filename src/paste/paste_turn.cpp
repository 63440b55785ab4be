/*
 * Serialises pastes through a single AsyncMutex kept in the application's managed state.
 * take_paste_turn locks first and only then waits for the hotkey keys, so turns are granted in the
 * order they were asked for. wait_text_taken is called later, still under the turn, and polls the
 * clipboard until the application has read it or kTextTakeBound runs out.
 */
#include "paste/paste_turn.hpp"

#include "log/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

#include <chrono>
#include <string>

namespace sayloom::paste {
namespace {

constexpr std::chrono::milliseconds kKeyPoll{20};
constexpr std::chrono::milliseconds kTakePoll{10};

std::shared_ptr<PasteTurns> turns_of(platform::App& app) {
  if (auto turns = app.try_state<PasteTurns>()) return turns;
  (void)app.manage(std::make_shared<PasteTurns>(nullptr));  // a set-up without a desktop
  return app.try_state<PasteTurns>();  // the first registration stays
}

rt::Task<void> wait_keys(platform::App* app, platform::KeyState* keys, std::string who) {
  // Returns at once, without logging, when there is no key state or no key is down, so the two log
  // lines appear only after a real wait.
  if (keys == nullptr || !keys->hotkey_key_down()) co_return;
  rt::Clock& clock = app->runtime().clock();
  const rt::TimePoint start = clock.now();
  log::info(log::kPaste, "{}: a hotkey's key is held down \u2014 waiting for its release", who);
  while (keys->hotkey_key_down()) co_await clock.sleep(kKeyPoll);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
  log::info(log::kPaste, "{}: waited {} ms for the hotkey's key to be released", who, waited.count());
}

}  // namespace

bool register_paste_turns(platform::App& app, platform::KeyState* keys) {
  return app.manage(std::make_shared<PasteTurns>(keys));
}

rt::Task<PasteTurn> take_paste_turn(platform::App* app, std::string_view who) {
  std::shared_ptr<PasteTurns> turns = turns_of(*app);
  std::string name(who);  // the caller's text may be gone after a suspension
  PasteTurn turn = co_await turns->turn().lock();
  co_await wait_keys(app, turns->key_state(), std::move(name));
  co_return turn;
}

rt::Task<void> wait_for_hotkey_keys(platform::App* app, std::string_view who) {
  std::shared_ptr<PasteTurns> turns = turns_of(*app);
  co_await wait_keys(app, turns->key_state(), std::string(who));
}

rt::Task<void> wait_text_taken(platform::App* app, TextInsertion& insertion, const PasteResult& pasted) {
  // Nothing to wait for: a clipboard-only or empty paste sent no keys, and a Shift+Insert paste
  // already waited in give_back_primary.
  if (pasted.clipboard_only || pasted.nothing_left || pastes_primary(pasted.keys)) co_return;
  rt::Clock& clock = app->runtime().clock();
  const rt::TimePoint deadline = clock.now() + kTextTakeBound;
  while (!insertion.clipboard_text_taken()) {
    if (clock.now() >= deadline) {
      log::debug(log::kPaste, "paste: the application did not take the text within {} ms", kTextTakeBound.count());
      co_return;
    }
    co_await clock.sleep(kTakePoll);
  }
}

}  // namespace sayloom::paste
