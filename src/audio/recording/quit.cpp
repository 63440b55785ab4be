/*
 * Carries out the quit steps. on_quit marks the ledger as quitting, then runs
 * settle_recordings_at_quit on the runtime under a time limit. Afterwards it logs whatever the
 * ledger still lists. The task takes and stops any recording in progress, then polls the ledger
 * until nothing is settling.
 */
#include "audio/recording/quit.hpp"

#include <exception>
#include <utility>

#include "api/transcription/recording_ledger.hpp"
#include "audio/recording/recording.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timeout.hpp"
#include "state/app_state.hpp"

namespace sayloom::recording {
namespace {

// Step 4: one line for every file still on its way.
void report_left_over(api::RecordingLedger& ledger) {
  for (const api::RecordingLedger::Entry& entry : ledger.close_for_quit()) {
    if (entry.stage == api::RecordingLedger::Stage::Stopping) {
      log::warn(log::kAudio, "recording kept at {}: {}", entry.wav.string(), kQuitBeforeFinalized);
    } else {
      log::warn(log::kAudio, "{}{}", kDroppedByQuit, entry.wav.string());
    }
  }
}

}  // namespace

rt::Task<void> settle_recordings_at_quit(platform::App* app) {
  state::AppState& state = app->state<state::AppState>();
  state::ActiveRecording taken;
  {
    auto flag = co_await state.recording->lock();
    taken = co_await take_recording(app);
    *flag = false;
  }
  // The result is dropped; with the ledger quitting, the stop keeps or discards the file and never
  // hands it to a job.
  if (taken.wav_path) (void)co_await finish_stop(app, std::move(taken));

  api::RecordingLedger& ledger = api::recording_ledger(*app);
  // The ledger is polled every 20 ms; the caller's 3 s limit ends this wait if stops or jobs never
  // finish.
  rt::Clock& clock = app->runtime().clock();
  while (ledger.settling()) co_await clock.sleep(kQuitSettlePoll);
}

void on_quit(platform::App& app) {
  if (!app.try_state<state::AppState>()) return;  // set-up never got that far
  api::RecordingLedger& ledger = api::recording_ledger(app);
  ledger.begin_quit();
  rt::Runtime& runtime = app.runtime();
  try {
    const bool settled = runtime.block_on(
        rt::with_timeout(runtime.clock(), settle_recordings_at_quit(&app), kQuitWait));
    if (!settled)
      log::warn(log::kAudio, "recordings still settling after {}s at quit", kQuitWait.count());
  } catch (const std::exception& e) {
    log::error(log::kAudio, "recordings at quit: {}", e.what());
  } catch (...) {
    log::error(log::kAudio, "recordings at quit: unknown failure");
  }
  // This runs after a timeout or a failure too, so every file still listed gets a log line.
  report_left_over(ledger);
}

}  // namespace sayloom::recording
