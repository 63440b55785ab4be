// The transcription job on fakes and the scripted test backend: what the pages
// see (events), what the backend receives, what is pasted, the history entry,
// the WAV file's fate and the log, for every way a job can end.
#include "api/transcription/transcription_job.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "../../audio/recording/dictation_fixture.hpp"
#include "config/history.hpp"
#include "tray/windows.hpp"

namespace sayloom::api {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Reply;
using Op = platform::fake::FakeCredentials::Op;

// Bytes written as the recording and expected back unchanged as the upload's file part; the
// explicit length of 16 keeps the embedded zero bytes that a plain C string would cut off.
const std::string kWavBytes = std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(28, '\x01');

// Fixture for every job test: each test gets a fresh WAV in the temporary folder, a popup window,
// and an empty call record, then runs transcribe_and_paste against the scripted backend and fake
// desktop of DictationFixture.
class TranscriptionJob : public test_support::DictationFixture {
 public:
  // The recording each job transcribes; tests check afterwards whether it was deleted (success) or
  // kept (failure).
  fs::path wav = tmp_dir() / "sayloom-20260101-120000.wav";

  // Order matters: the WAV must exist before any run, and clear_calls comes last so counts such as
  // count_calls("hide popup") see only calls made by the job, not by creating the popup.
  TranscriptionJob() {
    std::ofstream(wav, std::ios::binary) << kWavBytes;
    EXPECT_TRUE(tray::ensure_popup_window(app).ok());
    app.clear_calls();
  }

  // Returns a copy of the current settings taken under the config lock, so a test's edit_config
  // changes apply to the next run only.
  config::Config settings() { return *state().config->lock_blocking(); }

  // Spawns the job on the test runtime and asserts that everything settles; a test that calls run
  // twice sees both runs' events and requests.
  void run(std::optional<std::string> translate_to = std::nullopt) {
    runtime.spawn("job", transcribe_and_paste(&app, settings(), state().http, wav, std::move(translate_to)));
    ASSERT_TRUE(settle());
  }

  // Keeps the recorded requests whose path matches exactly, in the order the backend received
  // them.
  std::vector<testing::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : backend.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // Reads history.json and parses it; a failed parse returns an empty list, which is why tests
  // that expect no entry also check that the file does not exist.
  std::vector<config::HistoryEntry> history() const {
    std::ifstream in(history_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto entries = config::history_from_json(text.str());
    return entries.ok() ? *entries : std::vector<config::HistoryEntry>{};
  }

  // Each clipboard write appears in the desktop journal as "clipboard.write " followed by the
  // text, so a text with a leading blank shows two blanks after the prefix.
  std::vector<std::string> pasted() const { return desktop.journal_with_prefix("clipboard.write"); }
};

TEST_F(TranscriptionJob, InsertsTheTranscriptRecordsItAndDeletesTheRecording) {
  // The blanks are kept end to end: the payload, the paste and the history carry " hello  world "
  // untouched, while the word count splits on whitespace runs and gets 2.
  script_transcript(R"({"text":" hello  world ","words_used":5,"words_limit":100})");
  run();

  EXPECT_THAT(events(), ElementsAre("transcribe-ok", "paste-done"));
  EXPECT_EQ(payload("transcribe-ok")->dump(), R"({"text":" hello  world ","words_limit":100,"words_used":5})");
  EXPECT_EQ(payload("paste-done")->dump(), R"({"outcome":"pasted","text":" hello  world "})");
  EXPECT_THAT(pasted(), ElementsAre("clipboard.write  hello  world "));
  EXPECT_FALSE(fs::exists(wav));
  // Words come from counting the transcript locally (2), while 5 and 100 are the server's used and
  // limit figures passed through.
  EXPECT_EQ(logs.count("transcribed 2 words (used 5 / 100)"), 1u);

  // The upload: bearer token, the three parts in order.
  auto uploads = requests_to("/api/v1/transcribe");
  ASSERT_EQ(uploads.size(), 1u);
  // The token is read from the fixture's stored credentials; the NobodySignedIn case below removes
  // it and no upload happens.
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer tok-123");
  EXPECT_THAT(*uploads[0].header("Content-Type"), HasSubstr("multipart/form-data"));
  ASSERT_EQ(uploads[0].parts.size(), 3u);
  EXPECT_EQ(uploads[0].parts[0].name, "file");
  EXPECT_EQ(uploads[0].parts[0].file_name, "audio.wav");
  EXPECT_EQ(uploads[0].parts[0].content_type, "audio/wav");
  EXPECT_EQ(uploads[0].parts[0].content, kWavBytes);
  EXPECT_EQ(uploads[0].parts[1].name, "preset");
  // "fast" and "en" are the fixture's default preset and language; the parts go out as file,
  // preset, language in that order.
  EXPECT_EQ(uploads[0].parts[1].content, "fast");
  EXPECT_EQ(uploads[0].parts[1].file_name, "");
  EXPECT_EQ(uploads[0].parts[2].name, "language");
  EXPECT_EQ(uploads[0].parts[2].content, "en");
  EXPECT_TRUE(requests_to("/api/v1/cleanup").empty());  // "fast" without a target

  // The history entry.
  auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].raw_text, " hello  world ");
  EXPECT_EQ(entries[0].final_text, " hello  world ");
  EXPECT_EQ(entries[0].word_count, 2u);
  EXPECT_FALSE(entries[0].translated);
  // The id must equal "h-" plus the entry date in nanoseconds, e.g. 1000 s and 5 ns give
  // "h-1000000000005", so both come from one clock reading.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(entries[0].date.seconds.time_since_epoch())
                      .count() +
                  entries[0].date.nanos;
  EXPECT_EQ(entries[0].id, "h-" + std::to_string(ns));  // one instant for both

  // Hidden before the paste and again at the end (no recording runs).
  EXPECT_EQ(count_calls("hide popup"), 2u);
}

// With auto_language the language part is still sent, but empty; with no words_used or words_limit
// in the reply the payload carries nulls and the log shows 0 and the infinity sign.
TEST_F(TranscriptionJob, AutoLanguageSendsAnEmptyLanguageAndAMissingLimitShowsInfinity) {
  edit_config([](config::Config& c) { c.auto_language = true; });
  script_transcript(R"({"text":"one two three"})");
  run();
  auto uploads = requests_to("/api/v1/transcribe");
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 3u);
  EXPECT_EQ(uploads[0].parts[2].name, "language");
  EXPECT_EQ(uploads[0].parts[2].content, "");
  EXPECT_EQ(logs.count("transcribed 3 words (used 0 / \u221e)"), 1u);
  EXPECT_EQ(payload("transcribe-ok")->dump(), R"({"text":"one two three","words_limit":null,"words_used":null})");
}

// ---- transcripts too short to paste ----

struct ShortCase {
  // Case name, also used as the test's name by the generator below.
  const char* name;
  const char* json_text;  // the "text" member as JSON
  // True when the job must stop after "transcribe-ok": no paste, no history, and the WAV still
  // deleted.
  bool discarded;
  const char* logged;     // the quoted trimmed transcript
};
// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

class TooShort : public TranscriptionJob, public ::testing::WithParamInterface<ShortCase> {};

// Shows the length test runs on the trimmed text and counts characters, not bytes or UTF-16 units:
// "  a \n" trims to one letter and is dropped, one surrogate pair is one character and is dropped,
// two pairs or two letters are pasted.
TEST_P(TooShort, OnlyTranscriptsUnderTwoCharactersAreDiscarded) {
  const ShortCase& c = GetParam();
  // Builds {"text":<json_text>} so the escapes in json_text are decoded by the job's JSON reader.
  script_transcript(std::string(R"({"text":)") + c.json_text + "}");
  run();
  if (c.discarded) {
    EXPECT_THAT(events(), ElementsAre("transcribe-ok"));
    EXPECT_TRUE(pasted().empty());
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_FALSE(fs::exists(history_file()));
    EXPECT_EQ(logs.count(std::string("transcript too short (") + c.logged + ") \u2014 discarding"), 1u);
  } else {
    EXPECT_THAT(events(), ElementsAre("transcribe-ok", "paste-done"));
    EXPECT_EQ(pasted().size(), 1u);
  }
}

// Each case becomes its own named test; the last two cases have nothing logged because they are
// pasted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TooShort,
    ::testing::Values(ShortCase{"OneLetter", R"("a")", true, R"("a")"},
                      ShortCase{"OneLetterInBlanks", R"("  a \n")", true, R"("a")"},
                      ShortCase{"Empty", R"("")", true, R"("")"},
                      ShortCase{"OneCharacterOutsideTheBmp", R"("\ud834\udd1e")", true, "\"\xF0\x9D\x84\x9E\""},
                      ShortCase{"TwoCharactersOutsideTheBmp", R"("\ud834\udd1e\ud834\udd1e")", false, ""},
                      ShortCase{"TwoLetters", R"("ok")", false, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- clean-up or not ----

struct CleanupCase {
  // Preset written into the settings before the run; compared byte for byte, so case and blanks
  // matter.
  const char* name;
  const char* preset;
  // Passed to run as translate_to; when set it must reach the clean-up body unchanged.
  std::optional<std::string> target;
  // Whether a clean-up request is expected; without one the raw transcript is pasted.
  bool cleaned;
};
void PrintTo(const CleanupCase& c, std::ostream* os) { *os << c.name; }

class CleanupChoice : public TranscriptionJob, public ::testing::WithParamInterface<CleanupCase> {};

// Clean-up is skipped only when the preset is exactly "fast" and no target is given; every other
// combination sends one request and pastes the cleaned text.
TEST_P(CleanupChoice, SkippedOnlyForExactlyFastWithoutATarget) {
  const CleanupCase& c = GetParam();
  edit_config([&](config::Config& config) { config.preset = c.preset; });
  script_transcript(R"({"text":"raw words"})");
  // Scripted even for the skipped cases, so an unexpected clean-up would show up as a request
  // rather than an error.
  backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Clean words."})"));
  run(c.target);

  auto cleanups = requests_to("/api/v1/cleanup");
  if (!c.cleaned) {
    EXPECT_TRUE(cleanups.empty());
    EXPECT_THAT(pasted(), ElementsAre("clipboard.write raw words"));
    return;
  }
  ASSERT_EQ(cleanups.size(), 1u);
  ASSERT_TRUE(cleanups[0].json.has_value());
  const auto& body = *cleanups[0].json;
  EXPECT_EQ(body["transcript"], "raw words");
  EXPECT_EQ(body["preset"], c.preset);
  // The job asks the clean-up not to count words, since counting is done locally.
  EXPECT_EQ(body["count_words"], false);
  if (c.target) {
    EXPECT_EQ(body["translate_to"], *c.target);  // passed on unchanged
  } else {
    EXPECT_FALSE(body.contains("translate_to"));
  }
  EXPECT_THAT(pasted(), ElementsAre("clipboard.write Clean words."));
  auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].raw_text, "raw words");
  EXPECT_EQ(entries[0].final_text, "Clean words.");
  // translated follows whether a target was asked for, not whether the text changed.
  EXPECT_EQ(entries[0].translated, c.target.has_value());
}

// "Fast" and "fast " are cleaned, which shows the preset is neither case-folded nor trimmed before
// the comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanupChoice,
    ::testing::Values(CleanupCase{"FastAlone", "fast", std::nullopt, false},
                      CleanupCase{"FastInOtherCase", "Fast", std::nullopt, true},
                      CleanupCase{"FastWithATrailingBlank", "fast ", std::nullopt, true},
                      CleanupCase{"Balanced", "balanced", std::nullopt, true},
                      CleanupCase{"FastWithATarget", "fast", std::string("de"), true},
                      CleanupCase{"TargetWithBlanks", "quality", std::string(" de "), true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A clean-up failure is not a job failure: the raw transcript is pasted, the WAV deleted, no
// "transcribe/paste failed" line written, and translated stays true because a target was
// requested.
TEST_F(TranscriptionJob, AFailedCleanupPastesTheRawTranscriptAndStillCountsAsTranslated) {
  script_transcript(R"({"text":"raw words"})");
  backend.script("POST", "/api/v1/cleanup", Reply::text(502, "bad gateway"));
  run(std::string("fr"));
  EXPECT_THAT(events(), ElementsAre("transcribe-ok", "paste-done"));
  EXPECT_THAT(pasted(), ElementsAre("clipboard.write raw words"));
  EXPECT_EQ(logs.count("cleanup failed, using raw transcript: cleanup HTTP 502 Bad Gateway: bad gateway"), 1u);
  auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].final_text, entries[0].raw_text);
  EXPECT_TRUE(entries[0].translated);
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_EQ(logs.count("transcribe/paste failed"), 0u);
}

// Blanks, or control characters that are never pasted: no paste, no
// "paste-done" and no history entry for a text that would paste nothing.
TEST_F(TranscriptionJob, ACleanedTextOfOnlyBlanksOrControlCharactersPastesNothing) {
  // A non-"fast" preset forces the clean-up whose reply is tested here.
  edit_config([](config::Config& c) { c.preset = "balanced"; });
  script_transcript(R"({"text":"raw words"})");
  // The raw transcript "raw words" is long enough; only the cleaned text is empty of printable
  // content, so the emptiness check runs after clean-up.
  backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":" \n\t \u001b\u0007\u0003 \u009b"})"));
  run();
  EXPECT_THAT(events(), ElementsAre("transcribe-ok"));
  EXPECT_TRUE(pasted().empty());
  // The WAV is still deleted and history left unwritten, as with a too-short transcript.
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_FALSE(fs::exists(history_file()));
  EXPECT_EQ(logs.count("cleaned text empty \u2014 nothing to paste"), 1u);
  EXPECT_GE(count_calls("hide popup"), 1u);
}

// When the program's own window is in front, the text is left on the clipboard without a Ctrl+V, a
// toast is shown and hidden, and, with diagnostics on, telemetry reports why.
TEST_F(TranscriptionJob, OwnWindowInFrontLeavesTheTextOnTheClipboardWithAToastAndTelemetry) {
  edit_config([](config::Config& c) { c.send_diagnostics = true; });
  // The foreground file name ("sayloom") is what telemetry sends as frontmost_bundle.
  desktop.foreground_path = "/opt/sayloom/sayloom";
  script_transcript(R"({"text":"note to self"})");
  backend.script("POST", "/api/v1/telemetry", Reply::json(200, "{}"));
  run();
  EXPECT_EQ(payload("paste-done")->dump(), R"({"outcome":"clipboardOnly","text":"note to self"})");
  EXPECT_TRUE(desktop.journal_with_prefix("keys.").empty());  // no Ctrl+V
  auto toast = app.fake_window("toast");
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(count_calls("hide toast"), 1u);  // hidden again after its 3000 ms
  // Waits until the backend has seen two requests, the upload and the telemetry, before reading
  // the telemetry.
  ASSERT_TRUE(backend.wait_for_requests(2));
  auto telemetry = requests_to("/api/v1/telemetry");
  ASSERT_EQ(telemetry.size(), 1u);
  ASSERT_TRUE(telemetry[0].json.has_value());
  EXPECT_EQ((*telemetry[0].json)["outcome"], "clipboardOnly");
  EXPECT_EQ((*telemetry[0].json)["reason"], "not_editable");
  EXPECT_EQ((*telemetry[0].json)["frontmost_bundle"], "sayloom");
}

// A folder at the history path makes the append fail; the job only logs a warning and still pastes
// and deletes the WAV.
TEST_F(TranscriptionJob, AHistoryThatCannotBeWrittenOnlyWarns) {
  fs::create_directories(history_file() / "in-the-way");  // history.json is a folder
  script_transcript(R"({"text":"kept going"})");
  run();
  EXPECT_THAT(events(), ElementsAre("transcribe-ok", "paste-done"));
  EXPECT_EQ(logs.count("history append: "), 1u);
  EXPECT_FALSE(fs::exists(wav));
}

// ---- failures: one error line, one "transcribe-error", the WAV kept ----

struct FailureCase {
  // Case name and test name.
  const char* name;
  // Sets up the failure before the run: a credential fault, a missing token, a broken file or a
  // scripted bad reply.
  std::function<void(TranscriptionJob&)> arrange;
  // Gives the expected error text, which is both the "transcribe-error" payload and the start of
  // the error line after its prefix.
  std::function<std::string(TranscriptionJob&)> message;
  // True only when the failure comes after the transcript, so "transcribe-ok" precedes the error.
  bool transcript_arrived;
  // Undoes arrange before the second run; scripted bad replies are used up by the first request
  // and need nothing.
  std::function<void(TranscriptionJob&)> repair;  // what makes the next dictation work
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class JobFailure : public TranscriptionJob, public ::testing::WithParamInterface<FailureCase> {};

// Each failure must give exactly one error line and one "transcribe-error", keep the WAV, write no
// history, and leave the job able to run again.
TEST_P(JobFailure, IsReportedOnceKeepsTheRecordingAndTheNextDictationWorks) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  // Queued behind any reply scripted by arrange: the backend answers a path's scripted replies in
  // order, so the failure comes first and this serves the retry.
  script_transcript(R"({"text":"second try"})");  // for the next request
  run();

  const std::string message = c.message(*this);
  if (c.transcript_arrived) {
    EXPECT_THAT(events(), ElementsAre("transcribe-ok", "transcribe-error"));
  } else {
    EXPECT_THAT(events(), ElementsAre("transcribe-error"));
  }
  EXPECT_EQ(payload("transcribe-error"), nlohmann::json(message));
  EXPECT_TRUE(fs::exists(wav));
  std::size_t error_lines = 0;
  for (const auto& r : logs.records()) {
    // rfind at position 0 is a prefix test: only lines starting with the error prefix are counted.
    if (r.message.rfind("transcribe/paste failed: ", 0) != 0) continue;
    ++error_lines;
    EXPECT_EQ(r.level, log::Level::Error);
    EXPECT_EQ(r.target, "sayloom_lib::audio");
    // 25 is the length of "transcribe/paste failed: "; only that much plus the message is
    // compared, so a cause chain after it (as in the dead-connection test) is allowed.
    EXPECT_EQ(r.message.substr(0, 25 + message.size()), "transcribe/paste failed: " + message);
  }
  EXPECT_EQ(error_lines, 1u);
  EXPECT_FALSE(fs::exists(history_file()));

  // The next dictation goes through.
  if (fs::is_directory(wav)) fs::remove_all(wav);
  std::ofstream(wav, std::ios::binary) << kWavBytes;
  c.repair(*this);
  app.clear_calls();
  run();
  // value_or(nullptr) turns a missing event into JSON null, so a missing paste fails the
  // comparison instead of throwing.
  EXPECT_EQ(payload("paste-done").value_or(nullptr).dump(), R"({"outcome":"pasted","text":"second try"})");
  EXPECT_FALSE(fs::exists(wav));
}

// The shared client's kept-alive connection dies after the server has read
// the upload whole, before any reply: the upload is not sent a second time
// (the reply queued for a repeat stays unused); the job fails as not sent / no
// reply and keeps the recording.
TEST_F(TranscriptionJob, AnUploadOnADeadReusedConnectionFailsOnceAndKeepsTheRecording) {
  // A first request opens a kept-alive connection in the shared client that the upload will reuse.
  backend.script("GET", "/warm", Reply::json(200, "{}"));
  ASSERT_TRUE(runtime.block_on(state().http->send(net::Request::get(backend.url() + "/warm"))).ok());
  backend.script("POST", "/api/v1/transcribe", Reply::close_connection());
  // This transcript would only be used if the upload were sent again; it must stay unused.
  script_transcript(R"({"text":"uploaded twice"})");
  run();

  EXPECT_THAT(events(), ElementsAre("transcribe-error"));
  EXPECT_EQ(payload("transcribe-error"), nlohmann::json("POST /transcribe"));
  EXPECT_TRUE(fs::exists(wav));
  EXPECT_TRUE(pasted().empty());
  EXPECT_FALSE(fs::exists(history_file()));
  EXPECT_EQ(logs.count("transcribe/paste failed: POST /transcribe\n\nCaused by:\n    error sending request: "), 1u);
  auto all = backend.requests();
  auto uploads = requests_to("/api/v1/transcribe");
  ASSERT_EQ(uploads.size(), 1u);
  // all[0] is the warm-up request; the same client port proves the upload went out on that reused
  // connection.
  EXPECT_EQ(uploads[0].client_port, all[0].client_port);  // it went out on the reused connection
  EXPECT_EQ(uploads[0].parts.at(0).content, kWavBytes);
}

// The same for the clean-up after a good upload: not sent twice, and the
// job goes on with the raw transcript.
TEST_F(TranscriptionJob, ACleanupOnADeadReusedConnectionIsNotRepeatedAndTheRawTextIsPasted) {
  // A non-"fast" preset forces the clean-up request.
  edit_config([](config::Config& c) { c.preset = "balanced"; });
  script_transcript(R"({"text":"raw words"})");
  backend.script("POST", "/api/v1/cleanup", Reply::close_connection());
  // Second reply for a repeated clean-up; only one clean-up request may arrive, so it is never
  // used.
  backend.script("POST", "/api/v1/cleanup", Reply::json(200, R"({"text":"Cleaned twice."})"));
  run();

  EXPECT_THAT(events(), ElementsAre("transcribe-ok", "paste-done"));
  EXPECT_THAT(pasted(), ElementsAre("clipboard.write raw words"));
  EXPECT_EQ(logs.count("cleanup failed, using raw transcript: POST /cleanup\n\nCaused by:\n    error sending request: "), 1u);
  auto cleanups = requests_to("/api/v1/cleanup");
  ASSERT_EQ(cleanups.size(), 1u);
  // The clean-up reused the connection left open by the upload.
  EXPECT_EQ(cleanups[0].client_port, requests_to("/api/v1/transcribe").at(0).client_port);
  EXPECT_FALSE(fs::exists(wav));
}

// Repair for cases that consume their own failure, leaving nothing to undo.
void nothing(TranscriptionJob&) {}


INSTANTIATE_TEST_SUITE_P(
    Table, JobFailure,
    ::testing::Values(
        FailureCase{"TokenStoreError",
                    [](TranscriptionJob& j) { j.credentials.set_failure(Op::Read, "keyring locked"); },
                    [](TranscriptionJob&) { return std::string("read token: keyring locked"); }, false,
                    [](TranscriptionJob& j) { j.credentials.set_failure(Op::Read, std::nullopt); }},
        FailureCase{"NobodySignedIn",
                    [](TranscriptionJob& j) { (void)j.credentials.remove("Sayloom", "app-jwt"); },
                    [](TranscriptionJob& j) {
                      // Checked inside the message callback, after the run: no request at all
                      // reached the backend without a token.
                      EXPECT_EQ(j.backend.request_count(), 0u);  // no upload
                      return std::string("not signed in");
                    },
                    false, [](TranscriptionJob& j) { j.credentials.set_secret("Sayloom", "app-jwt", "tok-2"); }},
        FailureCase{"UnreadableWav",
                    [](TranscriptionJob& j) {
                      // A folder in place of the WAV makes the read fail while the path still
                      // exists.
                      fs::remove(j.wav);
                      fs::create_directory(j.wav);
                    },
                    [](TranscriptionJob& j) { return "read " + j.wav.string(); }, false, nothing},
        FailureCase{"ConnectionDropped",
                    [](TranscriptionJob& j) {
                      j.backend.script("POST", "/api/v1/transcribe", Reply::close_connection());
                    },
                    [](TranscriptionJob&) { return std::string("POST /transcribe"); }, false, nothing},
        FailureCase{"Unauthorized",
                    [](TranscriptionJob& j) {
                      j.backend.script("POST", "/api/v1/transcribe",
                                       Reply::json(401, R"({"error":"token expired"})"));
                    },
                    [](TranscriptionJob&) {
                      return std::string(R"(transcribe HTTP 401 Unauthorized: {"error":"token expired"})");
                    },
                    false, nothing},
        FailureCase{"ServerErrorPage",
                    [](TranscriptionJob& j) {
                      j.backend.script("POST", "/api/v1/transcribe",
                                       Reply::text(500, "<html><body>oops</body></html>"));
                    },
                    [](TranscriptionJob&) {
                      return std::string("transcribe HTTP 500 Internal Server Error: <html><body>oops</body></html>");
                    },
                    false, nothing},
        FailureCase{"EmptyBody",
                    [](TranscriptionJob& j) { j.backend.script("POST", "/api/v1/transcribe", Reply::text(503, "")); },
                    [](TranscriptionJob&) { return std::string("transcribe HTTP 503 Service Unavailable: "); },
                    false, nothing},
        FailureCase{"MegabytesOfBody",
                    [](TranscriptionJob& j) {
                      // 3 << 20 is 3,145,728 bytes; the expected message holds the whole body, so
                      // the error text is not cut short.
                      j.backend.script("POST", "/api/v1/transcribe", Reply::text(500, std::string(3 << 20, 'x')));
                    },
                    [](TranscriptionJob&) {
                      return "transcribe HTTP 500 Internal Server Error: " + std::string(3 << 20, 'x');
                    },
                    false, nothing},
        FailureCase{"UnknownStatus",
                    [](TranscriptionJob& j) { j.backend.script("POST", "/api/v1/transcribe", Reply::text(599, "?")); },
                    [](TranscriptionJob&) { return std::string("transcribe HTTP 599 <unknown status code>: ?"); },
                    false, nothing},
        FailureCase{"NotATranscribeResponse",
                    [](TranscriptionJob& j) { j.script_transcript(R"({"txt":"hello"})"); },
                    [](TranscriptionJob&) { return std::string("decode /transcribe"); }, false, nothing},
        FailureCase{"NotJson",
                    [](TranscriptionJob& j) {
                      j.backend.script("POST", "/api/v1/transcribe", Reply::text(200, "<html>hi</html>"));
                    },
                    [](TranscriptionJob&) { return std::string("decode /transcribe"); }, false, nothing},
        FailureCase{"BodyCutOff",
                    [](TranscriptionJob& j) {
                      // The reply is cut off mid-body, so decoding fails rather than the
                      // transport.
                      j.backend.script("POST", "/api/v1/transcribe", Reply::cut_body(200, R"({"text":"hel)"));
                    },
                    [](TranscriptionJob&) { return std::string("decode /transcribe"); }, false, nothing},
        FailureCase{"PasteFails",
                    [](TranscriptionJob& j) {
                      // The transcript arrives and "transcribe-ok" is sent; only the clipboard
                      // write fails, giving "paste insert".
                      j.script_transcript(R"({"text":"hello there"})");
                      j.desktop.fail_write = Error("no clipboard owner");
                    },
                    [](TranscriptionJob&) { return std::string("paste insert"); }, true,
                    [](TranscriptionJob& j) { j.desktop.fail_write.reset(); }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- the final look at the recording flag ----

TEST_F(TranscriptionJob, FinalHideComes1100msAfterTheEndAndSparesANewRecording) {
  // Runs the job twice: once idle, once with a recording started during the final wait.
  for (bool new_recording : {false, true}) {
    SCOPED_TRACE(new_recording ? "a new recording started" : "idle");
    std::ofstream(wav, std::ios::binary) << kWavBytes;
    set_flag(false);
    app.clear_calls();
    script_transcript(R"({"text":"hello again"})");
    std::atomic<bool> done{false};
    // Wrapper coroutine that marks done after the job returns, since the job is driven by the fake
    // clock rather than by settle().
    auto job = [](TranscriptionJob* t, config::Config c, std::atomic<bool>* d) -> rt::Task<void> {
      co_await transcribe_and_paste(&t->app, std::move(c), t->state().http, t->wav, std::nullopt);
      *d = true;
    };
    runtime.spawn("job", job(this, settings(), &done));
    // The job is sleeping on the fake clock, its single sleeper, after the paste; the first hide
    // has already happened.
    ASSERT_TRUE(testing::eventually([&] { return clock->sleepers() == 1; }));
    EXPECT_EQ(count_calls("hide popup"), 1u);  // before the paste
    // The recording flag is changed during the sleep, so only the value seen after it counts.
    set_flag(new_recording);
    // At 1099 ms the job still sleeps; the extra 1 ms completes the 1100 ms and lets it finish.
    clock->advance(std::chrono::milliseconds(1099));
    EXPECT_EQ(clock->sleepers(), 1u);
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(testing::eventually([&] { return done.load(); }));
    // The second hide happens only when no recording started during the wait.
    EXPECT_EQ(count_calls("hide popup"), new_recording ? 1u : 2u);
  }
}

TEST(WordCount, CountsRunsOfUnicodeWhiteSpaceOnce) {
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words(" \t\n"), 0u);
  EXPECT_EQ(count_words("one"), 1u);
  EXPECT_EQ(count_words("  one \u00a0\u2003 two\u3000three  "), 3u);
}

}  // namespace
}  // namespace sayloom::api
