#include "api/transcription/transcription_job.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "api/cleanup.hpp"
#include "api/records.hpp"
#include "api/transcription/recording_ledger.hpp"
#include "auth/app_token_store.hpp"
#include "config/history.hpp"
#include "core/debug.hpp"
#include "core/utf8.hpp"
#include "log/log.hpp"
#include "paste/app_text_insertion.hpp"
#include "paste/paste_turn.hpp"
#include "paste/safe_text.hpp"
#include "platform/app_files.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "telemetry/telemetry.hpp"
#include "tray/windows.hpp"

namespace sayloom::api {
namespace {

constexpr std::string_view kOutcomePasted = "pasted";
constexpr std::string_view kOutcomeClipboardOnly = "clipboardOnly";

// Deletes the WAV on the blocking pool; a failure is ignored.
rt::Task<void> delete_wav(platform::App* app, std::filesystem::path wav_path) {
  platform::Files* files = &platform::app_files(*app).files;
  auto remove = [files, wav_path] { (void)files->remove(wav_path); };
  co_await app->runtime().spawn_blocking(std::move(remove));
}

nlohmann::json optional_number(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::uint64_t count_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = decode_utf8_at(text, pos);
    if (is_unicode_whitespace(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

rt::Task<Result<void>> transcribe_steps(platform::App* app, config::Config config,
                                        std::shared_ptr<net::HttpClient> http,
                                        std::filesystem::path wav_path,
                                        std::optional<std::string> translate_to) {
  // 1. The token, read afresh.
  Result<std::optional<std::string>> stored = auth::app_token_store(*app).read_token();
  if (!stored) co_return std::move(stored).error();
  if (!stored->has_value()) co_return Error("not signed in");
  const std::string token = std::move(**stored);

  // 2. The whole recording, on the blocking pool.
  platform::AppFiles& app_files = platform::app_files(*app);
  platform::Files* files = &app_files.files;
  auto read = [files, wav_path] { return files->read_all(wav_path); };
  Result<std::string> wav_bytes = co_await app->runtime().spawn_blocking(std::move(read));
  if (!wav_bytes) co_return std::move(wav_bytes).error().context(fmt::format("read {}", wav_path.string()));

  // 3. The upload.
  net::Request request = net::Request::post(endpoint_url(config.backend_url, kTranscribePath));
  request.bearer_token = token;
  request.body_kind = net::Request::Body::Multipart;
  request.parts.push_back(net::FormPart{"file", std::move(*wav_bytes), std::string("audio.wav"),
                                        std::string("audio/wav")});
  request.parts.push_back(net::FormPart{"preset", config.preset, std::nullopt, std::nullopt});
  request.parts.push_back(net::FormPart{"language", config.auto_language ? std::string() : config.language,
                                        std::nullopt, std::nullopt});
  Result<net::Response> reply = co_await http->send(std::move(request));
  if (!reply) co_return std::move(reply).error().context("POST /transcribe");

  // 4. A failed status, with the whole body.
  if (!reply->is_success()) {
    co_return status_error("transcribe", reply->status, std::move(reply->body));
  }

  // 5. The transcript.
  if (!reply->body) co_return Error(reply->body.error()).context("decode /transcribe");
  Result<TranscribeResponse> decoded = parse_transcribe_response(*reply->body);
  if (!decoded) co_return std::move(decoded).error().context("decode /transcribe");
  const TranscribeResponse transcript = std::move(*decoded);

  // The program quits: the quit reports this job dropped and its file kept.
  if (!recording_ledger(*app).job_finishing(wav_path)) co_return ok();

  // 6. and 7. Announce it.
  log::info(log::kApi, "transcribed {} words (used {} / {})", count_words(transcript.text),
            transcript.words_used.value_or(0),
            transcript.words_limit ? std::to_string(*transcript.words_limit) : std::string("\u221e"));
  nlohmann::json ok_payload = nlohmann::json::object();
  ok_payload["text"] = transcript.text;
  ok_payload["words_limit"] = optional_number(transcript.words_limit);
  ok_payload["words_used"] = optional_number(transcript.words_used);
  (void)app->emit(kTranscribeOkEvent, ok_payload);

  // 8. Too short to be a dictation.
  const std::string_view trimmed = trim(transcript.text);
  if (char_count(trimmed) < 2) {
    log::info(log::kApi, "transcript too short ({}) \u2014 discarding", debug_quote(trimmed));
    tray::hide_popup_window(*app);
    co_await delete_wav(app, wav_path);
    co_return ok();
  }

  // 9. Clean-up or translation, unless "fast" without a target.
  std::string final_text;
  if (config.preset == "fast" && !translate_to) {
    final_text = transcript.text;
  } else {
    // The task is made in its own statement: the settings copy is an
    // aggregate, which g++ 12 destroys twice inside a co_await statement.
    auto cleanup = cleanup_text(http, config, token, transcript.text, translate_to, false);
    Result<std::string> cleaned = co_await std::move(cleanup);
    if (cleaned) {
      final_text = std::move(*cleaned);
    } else {
      log::warn(log::kApi, "cleanup failed, using raw transcript: {:?}", cleaned.error());
      final_text = transcript.text;
    }
  }

  // 10. Nothing left to paste: blanks only, or only control characters,
  // which are never pasted (paste/safe_text.hpp).
  if (trim(paste::without_control_chars(final_text).text).empty()) {
    log::info(log::kApi, "cleaned text empty \u2014 nothing to paste");
    tray::hide_popup_window(*app);
    co_await delete_wav(app, wav_path);
    co_return ok();
  }

  // 11. Hide the popup and paste at once.
  tray::hide_popup_window(*app);
  std::shared_ptr<paste::TextInsertion> insertion = paste::app_text_insertion(*app);
  if (!insertion) co_return Error(std::string(paste::kNoTextInsertion)).context("paste insert");
  // In turn behind earlier dictations, and once no hotkey's key is held down
  // (the hotkey would take the paste keys): see paste/paste_turn.hpp.
  paste::PasteTurn turn = co_await paste::take_paste_turn(app, "paste");
  Result<paste::PasteResult> pasted = insertion->paste_text(final_text);
  if (pasted) co_await paste::wait_text_taken(app, *insertion, *pasted);
  turn.unlock();
  if (!pasted) co_return std::move(pasted).error().context("paste insert");
  const bool clipboard_only = pasted->clipboard_only;
  const std::string outcome(clipboard_only ? kOutcomeClipboardOnly : kOutcomePasted);

  // 12. and 13. Announce it; a toast when it only went to the clipboard.
  nlohmann::json done_payload = nlohmann::json::object();
  done_payload["outcome"] = outcome;
  done_payload["text"] = final_text;
  (void)app->emit(kPasteDoneEvent, done_payload);
  if (clipboard_only) (void)tray::ensure_toast_window(*app, kClipboardToastMs);

  // 14. History.
  const auto now = std::chrono::system_clock::now();
  config::HistoryEntry entry;
  entry.id = config::history_id(now);
  entry.date = config::UtcTimestamp::from(now);
  entry.raw_text = transcript.text;
  entry.final_text = final_text;
  entry.word_count = count_words(final_text);
  entry.translated = translate_to.has_value();
  if (auto appended = config::append_history(std::move(entry), app_files.env, app_files.files); !appended) {
    log::warn(log::kApi, "history append: {}", appended.error().message());
  }

  // 15. Telemetry, with the program in front after the paste.
  std::optional<std::string> frontmost = insertion->foreground_exe_name();
  std::optional<std::string> reason;
  if (clipboard_only) reason = std::string("not_editable");
  telemetry::track_event(*app, config, std::move(frontmost), outcome, std::move(reason));

  // 16. The recording has served.
  co_await delete_wav(app, wav_path);
  co_return ok();
}

rt::Task<void> transcribe_and_paste(platform::App* app, config::Config config,
                                    std::shared_ptr<net::HttpClient> http,
                                    std::filesystem::path wav_path,
                                    std::optional<std::string> translate_to) {
  auto steps = transcribe_steps(app, std::move(config), std::move(http), wav_path, std::move(translate_to));
  Result<void> done = co_await std::move(steps);
  // A job cut short by the quit is the quit's to report.
  const bool reported_by_quit = recording_ledger(*app).job_ended(wav_path);
  if (!done && !reported_by_quit) {
    log::error(log::kAudio, "transcribe/paste failed: {:?}", done.error());
    // The message goes into the event as it is: a whole error page of a
    // body is not copied once more for it.
    nlohmann::json message(std::move(done).error().into_message());
    done = ok();
    (void)app->emit(kTranscribeErrorEvent, message);
  }

  co_await app->runtime().clock().sleep(kFinalHideDelay);
  bool recording = false;
  {
    auto flag = co_await app->state<state::AppState>().recording->lock();
    recording = *flag;
  }
  if (!recording) tray::hide_popup_window(*app);
}

}  // namespace sayloom::api
