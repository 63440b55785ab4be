#include "audio/recording/recording.hpp"

#include <cmath>
#include <utility>

#include "api/transcription/recording_ledger.hpp"
#include "api/transcription/transcription_job.hpp"
#include "audio/commands/mic_commands.hpp"
#include "core/local_time.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"
#include "platform/app_files.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timeout.hpp"
#include "tray/windows.hpp"

namespace sayloom::recording {
namespace {

struct LauncherSlot {
  RecorderLauncher launch;
};

Result<void> launch_recorder(platform::App& app, audio::MicEnv env, std::optional<std::string> preferred_mic,
                             Result<audio::ReservedWav> wav, audio::StopReceiver stop_rx,
                             audio::FinalizeSender finalize_tx) {
  if (auto slot = app.try_state<LauncherSlot>()) {
    return slot->launch(std::move(env), std::move(preferred_mic), std::move(wav), std::move(stop_rx),
                        std::move(finalize_tx));
  }
  return audio::spawn_recorder_thread(std::move(env), std::move(preferred_mic), std::move(wav),
                                      std::move(stop_rx), std::move(finalize_tx));
}

state::AppState& app_state(platform::App* app) { return app->state<state::AppState>(); }

rt::Task<void> delete_file(platform::App* app, std::filesystem::path path) {
  platform::Files* files = &platform::app_files(*app).files;
  auto remove = [files, path] { (void)files->remove(path); };
  co_await app->runtime().spawn_blocking(std::move(remove));
}

// Tells the recorder of a taken registration to stop (a recorder that has
// ended already is no failure) and lets go of its stop sender.
void send_stop(state::ActiveRecording& taken) {
  if (taken.stop_tx) {
    (void)taken.stop_tx->send(std::monostate{});
    taken.stop_tx.reset();
  }
}

rt::Task<void> finish_stop_dropping_error(platform::App* app, state::ActiveRecording taken) {
  (void)co_await finish_stop(app, std::move(taken));
}

}  // namespace

bool register_recorder_launcher(platform::App& app, RecorderLauncher launcher) {
  return app.manage(std::make_shared<LauncherSlot>(LauncherSlot{std::move(launcher)}));
}

std::string wav_stem(std::chrono::system_clock::time_point when) {
  return std::string(kWavStemPrefix) + format_local_time(when, kWavTimePattern);
}

double clip_seconds(rt::Duration elapsed) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

rt::Task<Result<void>> start_recording(platform::App* app) {
  state::AppState& state = app_state(app);

  // A quit has begun: it has accounted for every recording already.
  if (api::recording_ledger(*app).quitting()) co_return Error(std::string(kQuitting));

  // 1. Nothing armed earlier reaches this recording.
  {
    auto target = co_await state.translate_target->lock();
    target->reset();
  }

  // 2. The microphone.
  std::optional<std::string> preferred_mic;
  {
    auto config = co_await state.config->lock();
    preferred_mic = config->preferred_mic;
  }

  // 3. and 4. The file, named after the local time and created at once so
  // that no other recording can take the name.
  const std::filesystem::path dir = paths::temp_dir(platform::app_files(*app).env);
  const std::string stem = wav_stem(std::chrono::system_clock::now());
  Result<audio::ReservedWav> wav = audio::ReservedWav::create(dir, stem);
  std::filesystem::path wav_path = wav ? wav->path() : dir / audio::ReservedWav::candidate_name(stem, 1);
  log::info(log::kAudio, "recording \u2192 {}", wav_path.string());

  // 5. The recorder's channels.
  auto [stop_tx, stop_rx] = rt::channel<std::monostate>();
  auto [finalize_tx, finalize_rx] = rt::oneshot<std::monostate>();

  // 6. The recorder thread. An audio system that cannot be reached counts as
  // a microphone that cannot be opened: logged as the recorder would, and
  // the stop path finds no signal to wait for.
  Result<audio::MicEnv> env = audio::app_mic_env(*app);
  if (!env) {
    log::error(log::kAudio, "audio thread error: {:?}", env.error());
    { Result<audio::ReservedWav> unused = std::move(wav); }  // removes the empty file
    { audio::FinalizeSender closed = std::move(finalize_tx); }
  } else if (auto launched = launch_recorder(*app, std::move(*env), std::move(preferred_mic), std::move(wav),
                                             std::move(stop_rx), std::move(finalize_tx));
             !launched) {
    log::error(log::kAudio, "audio thread error: {:?}", launched.error());
    co_return std::move(launched).error();
  }

  // 7. to 9. Register, show the popup and announce, under the lock. A
  // recording still registered here is never dropped (its file would be
  // left behind unaccounted for): it is stopped like any other.
  state::ActiveRecording older;
  {
    auto active = co_await state.active_recording->lock();
    older = std::move(*active);
    if (older.wav_path) api::recording_ledger(*app).stop_begun(*older.wav_path);
    active->stop_tx = std::move(stop_tx);
    active->wav_path = std::move(wav_path);
    active->finalize_rx = std::move(finalize_rx);
    active->started_at = app->runtime().clock().now();
    (void)tray::ensure_popup_window(*app);
    (void)app->emit(kRecordingStartedEvent, nullptr);
  }
  if (older.wav_path) {
    send_stop(older);
    app->runtime().spawn("finish_stop", finish_stop_dropping_error(app, std::move(older)));
  }
  co_return ok();
}

rt::Task<Result<void>> stop_recording(platform::App* app) {
  state::ActiveRecording taken = co_await take_recording(app);
  co_return co_await finish_stop(app, std::move(taken));
}

rt::Task<state::ActiveRecording> take_recording(platform::App* app) {
  // 1. Take the registration.
  state::ActiveRecording taken;
  {
    auto active = co_await app_state(app).active_recording->lock();
    taken = std::move(*active);
    *active = state::ActiveRecording{};
    // In the ledger before the lock goes: a quit that takes the lock next
    // finds this stop there.
    if (taken.wav_path) api::recording_ledger(*app).stop_begun(*taken.wav_path);
  }
  // 2. Tell the recorder.
  send_stop(taken);
  co_return taken;
}

rt::Task<Result<void>> finish_stop(platform::App* app, state::ActiveRecording taken) {
  state::AppState& state = app_state(app);
  rt::Clock& clock = app->runtime().clock();

  // 3. Nothing to stop.
  if (!taken.wav_path) co_return Error(std::string(kNoRecording));
  const std::filesystem::path wav_path = *taken.wav_path;
  api::RecordingLedger& ledger = api::recording_ledger(*app);

  // 4. The clip's length, before the wait.
  const double clip = taken.started_at ? clip_seconds(clock.now() - *taken.started_at) : 1.0;

  // 5. The finalised file.
  if (taken.finalize_rx) {
    // A quit waits less: it must not hold the program up for long.
    const std::chrono::seconds wait = ledger.quitting() ? kQuitFinalizeWait : kFinalizeWait;
    auto signal = co_await rt::with_timeout(clock, taken.finalize_rx->recv(), wait);
    if (!signal) {
      log::warn(log::kAudio, "WAV finalize signal timed out ({}s) \u2014 proceeding anyway", wait.count());
    }
  } else {
    co_await clock.sleep(kNoSignalPause);
  }

  // 6. Its size.
  platform::Files* files = &platform::app_files(*app).files;
  auto stat = [files, wav_path] { return files->size(wav_path); };
  Result<std::uint64_t> size = co_await app->runtime().spawn_blocking(std::move(stat));
  if (size) {
    log::info(log::kAudio, "recording finalized: {} bytes ({})", *size, wav_path.string());
  } else {
    log::warn(log::kAudio, "could not stat recording {}: {}", wav_path.string(), size.error().message());
  }

  // 7. An accidental tap.
  if (clip < kMinClipSeconds) {
    if (!ledger.stop_ended(wav_path)) co_return ok();  // the quit has reported it kept
    log::info(log::kAudio, "clip too short ({:.2f} s) \u2014 discarding accidental tap", clip);
    tray::hide_popup_window(*app);
    co_await delete_file(app, wav_path);
    co_return ok();
  }

  // 8. Hand the clip to the transcription job, unless the program quits:
  // then the file stays where it is, and the log says so.
  switch (ledger.hand_to_job(wav_path)) {
    case api::RecordingLedger::Handover::ToJob:
      break;
    case api::RecordingLedger::Handover::KeepAtQuit:
      if (size)
        log::info(log::kAudio, "recording kept at {}: {}", wav_path.string(), kCutShortByQuit);
      co_return ok();
    case api::RecordingLedger::Handover::Reported:
      co_return ok();
  }
  (void)app->emit(kRecordingStoppedEvent, nullptr);
  log::info(log::kAudio, "dispatching {} for transcription", wav_path.string());
  std::shared_ptr<net::HttpClient> http = state.http;
  config::Config config = co_await state::clone_config(state.config);
  std::optional<std::string> translate_to;
  {
    auto target = co_await state.translate_target->lock();
    translate_to = std::move(*target);
    target->reset();
  }
  app->runtime().spawn("transcribe_and_paste", api::transcribe_and_paste(app, std::move(config), std::move(http),
                                                                         wav_path, std::move(translate_to)));
  co_return ok();
}

// Every entry point decides under the recording flag's lock and keeps it
// until the recording is registered (a start) or taken (a stop): a press
// that comes while another entry point is starting or stopping waits for it
// and then sees the flag as that one leaves it, so no start ever replaces a
// running recording and no stop is lost. The rest of a stop (the wait for
// the file, the dispatch) runs after the lock is released.

rt::Task<void> toggle_recording(platform::App* app) {
  auto flag = co_await app_state(app).recording->lock();
  if (!*flag) {
    if (auto started = co_await start_recording(app); started) *flag = true;
    co_return;
  }
  state::ActiveRecording taken = co_await take_recording(app);
  if (!taken.wav_path) co_return;  // a failed stop: dropped, the flag stays set
  *flag = false;
  flag.unlock();
  (void)co_await finish_stop(app, std::move(taken));
}

rt::Task<void> stop_on_hold_release(platform::App* app) {
  auto flag = co_await app_state(app).recording->lock();
  if (!*flag) co_return;
  state::ActiveRecording taken = co_await take_recording(app);
  *flag = false;
  flag.unlock();
  if (auto stopped = co_await finish_stop(app, std::move(taken)); !stopped) {
    log::error(log::kHotkey, "hold-stop dispatch failed: {:?}", stopped.error());
  }
}

rt::Task<Result<lib::Reply>> cmd_start_recording(lib::CommandContext ctx) {
  platform::App* app = ctx.app;
  auto flag = co_await app_state(app).recording->lock();
  if (*flag) co_return lib::Reply(nullptr);
  *flag = true;
  // Nothing records when the start failed: the next press must start, not stop.
  if (auto started = co_await start_recording(app); !started) *flag = false;
  co_return lib::Reply(nullptr);
}

rt::Task<Result<lib::Reply>> cmd_stop_recording(lib::CommandContext ctx) {
  platform::App* app = ctx.app;
  auto flag = co_await app_state(app).recording->lock();
  if (!*flag) co_return lib::Reply(nullptr);
  *flag = false;
  state::ActiveRecording taken = co_await take_recording(app);
  flag.unlock();
  if (auto stopped = co_await finish_stop(app, std::move(taken)); !stopped) co_return std::move(stopped).error();
  co_return lib::Reply(nullptr);
}

}  // namespace sayloom::recording
