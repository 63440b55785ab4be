// Pastes take turns, and never while a hotkey's key is held down.
//
// On X11 a hotkey's key held down gives the hotkey the whole keyboard: a
// paste key sent then reaches this program, not the application in front,
// and the text would be lost. The user does this when holding the dictation
// hotkey for the next dictation (push-to-talk) while an earlier one is still
// being transcribed. So a paste first takes its turn: it waits for the
// pastes that asked before it (first come, first served: dictations paste
// in the order they finished), then until no hotkey key is down
// (KeyState::hotkey_key_down, asked every 20 ms on the runtime's clock,
// without a bound: the text waits as long as the key is held). While it
// holds the turn no other paste touches the clipboard or sends keys.
//
// The application reads the clipboard only after the paste keys have
// reached it, so a paste keeps its turn until the application has taken the
// text (wait_text_taken, asked every 10 ms, at most kTextTakeBound for an
// application that never asks): the next paste would otherwise replace the
// text before it was read, and two dictations released together by a key's
// release would paste the second text twice.
//
// Log (target sayloom_lib::paste), only when a key was down:
//   INFO "{who}: a hotkey's key is held down — waiting for its release"
//   INFO "{who}: waited {} ms for the hotkey's key to be released"
// and DEBUG "paste: the application did not take the text within {} ms"
// when a wait for the text runs out.
//
// The turns are kept in the application's managed state, registered by the
// set-up with the desktop's key state; without a registration (or without a
// key state) a turn is taken without any key wait.
//
// Threads: take_paste_turn and wait_for_hotkey_keys are tasks on the
// application's runtime; a waiting task occupies no worker. Registration
// and look-up take the managed-state mutex briefly; the turn is an
// AsyncMutex (its own internal lock).
#pragma once

#include "paste/text_insertion.hpp"
#include "platform/key_state.hpp"
#include "platform/shell.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"

#include <chrono>
#include <memory>
#include <string_view>

namespace sayloom::paste {

inline constexpr std::chrono::milliseconds kTextTakeBound{1500};

class PasteTurns {
 public:
  explicit PasteTurns(platform::KeyState* keys) : keys_(keys) {}

  platform::KeyState* key_state() const { return keys_; }
  rt::AsyncMutex<int>& turn() { return turn_; }

 private:
  platform::KeyState* keys_;
  rt::AsyncMutex<int> turn_{0};
};

// The caller's turn, held until destroyed (or unlock()).
using PasteTurn = rt::AsyncMutex<int>::Guard;

// Registers the turns with the key state they wait on; false when some were
// registered before (those stay).
bool register_paste_turns(platform::App& app, platform::KeyState* keys);

// Waits for the caller's turn, then until no hotkey key is down (see above).
rt::Task<PasteTurn> take_paste_turn(platform::App* app, std::string_view who);

// Only the key wait, without a turn.
rt::Task<void> wait_for_hotkey_keys(platform::App* app, std::string_view who);

// After a paste whose keys were sent (`pasted`; nothing to wait for after a
// clipboard-only paste, and a PRIMARY paste waited for its terminal already):
// waits until the application has taken the text from the clipboard, at most
// kTextTakeBound. The caller holds its turn meanwhile.
rt::Task<void> wait_text_taken(platform::App* app, TextInsertion& insertion, const PasteResult& pasted);

}  // namespace sayloom::paste
