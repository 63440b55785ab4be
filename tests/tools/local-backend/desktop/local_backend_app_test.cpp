// The program as a user meets it with the local backend: the backend runs on
// a free loopback port, the program's settings point at it, the user signs in
// on the backend's page (posted here as a browser posts the form), the browser
// hands the deep link to the desktop, which starts the program's registered
// scheme handler (a second start with the link), and the pages see the
// account and its usage. Then the user dictates: the hotkey tapped, a
// sentence spoken into the microphone (a private PulseAudio speaking
// espeak-ng speech), the hotkey tapped again; the backend's real recogniser
// hears it, the words land in a focused GTK entry and the account counts
// them. Runs on a desktop of its own (with_display.sh --openbox --keyring).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "support/app_harness/app_harness.hpp"
#include "support/word_overlap.hpp"
// Last: it brings Xlib and its macros.
#include "support/built_file.hpp"
#include "support/dictation_desktop/dictation_desktop.hpp"
#include "tools/local-backend/program_sandbox.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sayloom::local_backend::testing::BackendProcess;
using sayloom::testing::app::eventually;
using sayloom::testing::app::read_whole_file;
using sayloom::testing::app::stop;
using sayloom::testing::app::wait_exit;
using ::testing::HasSubstr;

constexpr std::chrono::seconds kPatience{90};

using Sandbox = sayloom::local_backend::testing::ProgramSandbox;

// Starts a helper program with the sandbox's folders, as the program itself
// is started (HOME and the XDG folders of the sandbox, no SAYLOOM_ variables).
pid_t spawn_in(const Sandbox& box, std::vector<std::string> args) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("SAYLOOM_", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        v.rfind("XDG_DATA_HOME=", 0) == 0)
      continue;
    env_text.push_back(v);
  }
  env_text.push_back("XDG_CONFIG_HOME=" + (box.root() / "cfg").string());
  env_text.push_back("XDG_DATA_HOME=" + (box.root() / "data").string());
  env_text.push_back("HOME=" + (box.root() / "home").string());
  std::vector<char*> envp;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = (box.root() / "opener.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << args[0];
  return pid;
}

std::string unescape_amp(std::string text) {
  for (auto at = text.find("&amp;"); at != std::string::npos; at = text.find("&amp;", at + 1))
    text.replace(at, 5, "&");
  return text;
}

// The browser's part of signing in: the backend's sign-in page, its form
// posted with this address; the deep link of the page that answers.
void sign_in_on_the_page(const BackendProcess& backend, const std::string& email_form_value, std::string* link) {
  httplib::Client browser("127.0.0.1", backend.port());
  auto page = browser.Get("/connect-app");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  ASSERT_THAT(page->body, HasSubstr(R"(action="/connect-app")"));
  auto signed_in = browser.Post("/connect-app", {{"Origin", backend.origin()}}, "email=" + email_form_value,
                                "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200) << signed_in->body;
  const auto href = signed_in->body.find(R"(id="open-app" href=")");
  ASSERT_NE(href, std::string::npos) << signed_in->body;
  const auto from = href + std::string(R"(id="open-app" href=")").size();
  *link = unescape_amp(signed_in->body.substr(from, signed_in->body.find('"', from) - from));
  ASSERT_THAT(*link, ::testing::StartsWith("sayloom://auth?token="));
}

// The browser hands the link to the desktop, which starts the program's
// registered scheme handler (a second start with the link). `gio open` is
// that path through GIO, as browsers take it.
void open_link_on_the_desktop(const Sandbox& box, const std::string& link) {
  ASSERT_TRUE(eventually([&] { return fs::exists(box.root() / "cfg" / "mimeapps.list"); }, kPatience));
  pid_t opener = spawn_in(box, {"gio", "open", link});
  EXPECT_EQ(wait_exit(opener, kPatience), std::optional<int>(0));
}

TEST(LocalBackendApp, SignInThroughTheBackendsPageShowsTheAccountAndUsage) {
  Sandbox box;
  BackendProcess backend(box.root());
  ASSERT_FALSE(backend.origin().empty()) << backend.log();

  box.use_backend(backend);
  box.page_script(sayloom::testing::app::kAccountReportScript);

  pid_t first = box.start();
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: ready /onboarding.html"); },
                         kPatience))
      << box.log_text();

  // The browser: the sign-in page, then its form posted; the link handed
  // to the desktop.
  std::string link;
  ASSERT_NO_FATAL_FAILURE(sign_in_on_the_page(backend, "dora%40example.org", &link));
  const std::string token = link.substr(21, link.find('&') - 21);
  ASSERT_NO_FATAL_FAILURE(open_link_on_the_desktop(box, link));

  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: portal"); }, kPatience))
      << box.log_text();
  const std::string log = box.log_text();
  // Through the scheme handler's command line: the hand-over logs it.
  EXPECT_THAT(log, HasSubstr(R"(", "sayloom://auth?token=<redacted>"])"));
  EXPECT_THAT(log, HasSubstr(R"([INFO] signed in as Some("dora@example.org"))"));
  EXPECT_THAT(log, HasSubstr(R"(page-test onboarding: account {"signed_in":true,"email":"dora@example.org",)"));
  EXPECT_THAT(log, HasSubstr(R"(page-test onboarding: usage {"words_used":0,"words_limit":1000000,"tier":"local"})"));
  EXPECT_THAT(log, HasSubstr("page-test onboarding: portal \"" + backend.origin() + "/dashboard\""));
  EXPECT_EQ(log.find(token), std::string::npos);

  stop(first);
  EXPECT_EQ(backend.terminate(), std::optional<int>(0));
  const std::string backend_log = backend.log();
  EXPECT_THAT(backend_log, HasSubstr("GET /api/v1/me 200"));
  EXPECT_THAT(backend_log, HasSubstr("POST /api/billing/portal 200"));
  EXPECT_EQ(backend_log.find(token.substr(token.rfind('.') + 1)), std::string::npos) << backend_log;
}

// What the microphone says, in a voice and pace of espeak-ng's that
// PocketSphinx follows fairly well. The recorder's averaging decimator (from
// the microphone's 22050 Hz) costs some words, and which ones changes from run
// to run: two sentences keep the share steady (55-80 % of the words came back).
constexpr const char* kSentence =
    "Please call me back when you have time to talk about the new project. "
    "Please send the weekly report to the team before Friday.";

// Stops a started process (SIGTERM, then SIGKILL) when the test ends, also
// when it ends early.
struct StopOnExit {
  explicit StopOnExit(pid_t started) : pid(started) {}
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit() { now(); }
  void now() {
    if (pid > 0) stop(pid);
    pid = -1;
  }
  pid_t pid = -1;
};

// The number N of the backend's log line "transcribed ... into N words ...".
std::optional<std::uint64_t> transcribed_words(const std::string& backend_log) {
  const std::string marker = "transcribed ";
  const auto at = backend_log.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto into = backend_log.find(" into ", at);
  if (into == std::string::npos) return std::nullopt;
  return std::strtoull(backend_log.c_str() + into + 6, nullptr, 10);
}

TEST(LocalBackendApp, SignedInThroughTheBackendsPageDictatedWordsLandInTheEntryAndAreCounted) {
  namespace dictation = sayloom::testing::dictation;
  Sandbox box;
  dictation::SpeechMicrophone mic(box.root() / "pulse", {.text = kSentence, .voice = "en-us+klatt4",
                                                          .words_per_minute = 150});
  ASSERT_TRUE(mic.has_speech()) << read_whole_file(box.root() / "pulse" / "espeak.log");
  ASSERT_TRUE(mic.wait_ready()) << read_whole_file(box.root() / "pulse" / "daemon.log");
  BackendProcess backend(box.root());
  ASSERT_FALSE(backend.origin().empty()) << backend.log();

  box.use_backend(backend);
  box.page_script(R"JS(
    const T = window.__sayloomTest;
    if (location.pathname === "/onboarding.html") {
      sayloom.listen("account-changed", async () =>
        T.report("account " + JSON.stringify(await sayloom.invoke("cmd_get_account"))));
      sayloom.listen("transcribe-error", (e) => T.report("transcribe-error " + JSON.stringify(e.payload)));
      sayloom.listen("paste-done", async (e) => {
        await T.report("paste-done " + JSON.stringify(e.payload));
        T.report("usage " + JSON.stringify(await sayloom.invoke("cmd_get_usage")));
      });
      T.report("ready");
    }
  )JS");
  ::setenv("PULSE_SERVER", mic.server().c_str(), 1);
  ::setenv("TMPDIR", box.tmp().c_str(), 1);
  StopOnExit program{box.start()};
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: ready"); }, kPatience)) << box.log_text();

  std::string link;
  ASSERT_NO_FATAL_FAILURE(sign_in_on_the_page(backend, "dora%40example.org", &link));
  ASSERT_NO_FATAL_FAILURE(open_link_on_the_desktop(box, link));
  // Signed in once the running program took the link (the keyring may still
  // hold an earlier test's token until then).
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = box.log_text();
        const auto handed = text.find("second instance: argv=");
        return handed != std::string::npos &&
               text.find(R"(page-test onboarding: account {"signed_in":true,"email":"dora@example.org",)", handed) !=
                   std::string::npos;
      },
      kPatience))
      << box.log_text();

  // The entry the words go to; the window manager gives it the focus.
  const fs::path entry_report = box.root() / "entry.txt";
  StopOnExit entry{dictation::spawn({::sayloom::testing::built_file(SAYLOOM_ENTRY_HELPER_IN_BUILD),
                                     "--report", entry_report.string()},
                                    box.root() / "entry.out")};
  ASSERT_GT(entry.pid, 0);
  ASSERT_TRUE(eventually([&] { return read_whole_file(box.root() / "entry.out").find("ready") != std::string::npos; },
                         kPatience));
  ASSERT_TRUE(eventually(dictation::entry_window_is_active, kPatience));

  // Tap, speak the whole sentence, tap.
  dictation::HotkeyTrigger hotkey(box, false);
  ASSERT_TRUE(hotkey.start_dictation()) << box.log_text();
  mic.speak();
  std::this_thread::sleep_for(std::chrono::duration<double>(mic.speech_seconds() + 0.7));
  ASSERT_TRUE(hotkey.stop_dictation()) << box.log_text();

  ASSERT_TRUE(eventually(
      [&] {
        return box.log_has("page-test onboarding: usage ") || box.log_has("page-test onboarding: transcribe-error");
      },
      kPatience))
      << box.log_text();
  const std::string log = box.log_text();
  ASSERT_THAT(log, ::testing::Not(HasSubstr("page-test onboarding: transcribe-error"))) << backend.log();
  // The pasted text reaches the entry a moment after the keys are sent.
  const std::string pasted_marker = "page-test onboarding: paste-done ";
  const auto pasted_at = log.find(pasted_marker);
  ASSERT_NE(pasted_at, std::string::npos) << log;
  const auto pasted_end = log.find('\n', pasted_at);
  const auto pasted = nlohmann::json::parse(
      log.substr(pasted_at + pasted_marker.size(), pasted_end - pasted_at - pasted_marker.size()), nullptr, false);
  ASSERT_TRUE(pasted.is_object() && pasted.value("text", nlohmann::json()).is_string()) << log;
  EXPECT_EQ(pasted.value("outcome", ""), "pasted");
  const std::string heard = pasted["text"];
  EXPECT_TRUE(eventually([&] { return read_whole_file(entry_report) == heard; }, kPatience))
      << "entry: " << read_whole_file(entry_report) << "\npasted: " << heard;
  const auto said = sayloom::testing::words_of(kSentence);
  const std::size_t shared = sayloom::testing::shared_words(kSentence, heard);
  std::cout << "said:  " << kSentence << "\nheard: " << heard << "\nshared " << shared << " of " << said.size()
            << " words\n";
  RecordProperty("word_overlap_percent", static_cast<int>(100 * shared / said.size()));
  // Synthetic speech through a microphone and a resampler: a modest share.
  EXPECT_GE(static_cast<double>(shared) / static_cast<double>(said.size()), 0.4) << heard;

  // The account counted the words the backend heard.
  const auto words = transcribed_words(backend.log());
  ASSERT_TRUE(words.has_value()) << backend.log();
  EXPECT_GE(*words, sayloom::testing::words_of(heard).size());
  EXPECT_GT(*words, 0u);
  EXPECT_THAT(log, HasSubstr(R"(page-test onboarding: usage {"words_used":)" + std::to_string(*words) +
                             R"(,"words_limit":1000000,"tier":"local"})"));

  entry.now();
  program.now();
  EXPECT_EQ(backend.terminate(), std::optional<int>(0));
  EXPECT_THAT(backend.log(), HasSubstr("POST /api/v1/transcribe 200"));
}

}  // namespace
