// A dictation on fakes: the fake shell on virtual time, the fake audio host
// (one 16 kHz mono microphone), the fake desktop behind a real TextInsertion,
// fake credentials with a token, real files in a private temporary folder
// (recordings in <root>/tmp, settings in <root>/cfg) and the scripted test
// backend behind the real HTTP client.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "auth/app_token_store.hpp"
#include "lib/commands.hpp"
#include "log/capture.hpp"
#include "net/http_client.hpp"
#include "paste/app_text_insertion.hpp"
#include "paste/text_insertion.hpp"
#include "platform/app_files.hpp"
#include "platform/fake/audio/fake_audio_host.hpp"
#include "platform/fake/credentials/fake_credentials.hpp"
#include "platform/fake/posix/fake_env.hpp"
#include "platform/fake/shell/fake_shell.hpp"
#include "platform/fake/x11like/fake_desktop.hpp"
#include "platform/linux/posix/posix_files.hpp"
#include "platform/linux/posix/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "runtime/virtual_clock.hpp"
#include "state/app_state.hpp"
#include "support/test_backend/test_backend.hpp"
#include "support/wait.hpp"

namespace sayloom::test_support {

namespace fs = std::filesystem;

inline constexpr const char* kToken = "tok-123";

// Members are built in declaration order, and later ones rely on that: root comes before env,
// clock before runtime, runtime before app, and desktop before insertion. The destructor lets go
// of held backend replies before it shuts the runtime down.
class DictationFixture : public ::testing::Test {
 public:
  platform::test::ScopedTempDir root;
  std::shared_ptr<rt::VirtualClock> clock = std::make_shared<rt::VirtualClock>();
  rt::Runtime runtime{2, clock};
  // The app runs its tasks on the runtime above, so they sleep on the shared virtual clock that
  // settle and the tests advance.
  platform::fake::FakeApp app{platform::AppContext{"com.kemro.quiblet", "Sayloom", "0.2.29", {"sayloom"}},
                              platform::ShellConfig{}, runtime};
  testing::TestBackend backend;
  platform::fake::FakeCredentials credentials;
  platform::fake::FakeDesktop desktop;
  paste::TextInsertion insertion{desktop.clipboard, desktop.keyboard, desktop.foreground, desktop.accessibility};
  // The environment sends TMPDIR and XDG_CONFIG_HOME into root, which is where tmp_dir and
  // history_file look.
  platform::fake::FakeEnvironment env{{"TMPDIR", (root.path() / "tmp").string()},
                                      {"XDG_CONFIG_HOME", (root.path() / "cfg").string()},
                                      {"HOME", (root.path() / "home").string()}};
  platform::PosixFiles files;
  std::shared_ptr<platform::fake::FakeAudioHost> host = std::make_shared<platform::fake::FakeAudioHost>();
  log::CaptureForTest logs;

  DictationFixture() {
    // Created up front because wav_files iterates this folder, and
    // std::filesystem::directory_iterator throws on a missing directory.
    fs::create_directories(tmp_dir());
    platform::fake::FakeDeviceSpec mic;
    mic.name = "Desk mic";
    mic.config = {1, 16000, platform::audio::SampleFormat::I16};
    // At 16000 samples per second, 1600 mono samples are 0.1 s of a constant level of 1000.
    mic.script = {std::vector<std::int16_t>(1600, 1000)};  // 0.1 s
    host->add_device(mic);
    // Index 0 is the only device added just above.
    host->set_default(0);
    app.manage<platform::audio::AudioHost>(host);

    config::Config config;
    config.backend_url = backend.url() + "/";
    config.language = "en";
    config.preset = "fast";
    config.send_diagnostics = false;
    auto http = net::HttpClient::create({.user_agent = net::user_agent()});
    // EXPECT rather than ASSERT, so a failed client is recorded and make_app_state gets nullptr in
    // its place.
    EXPECT_TRUE(http.ok());
    app.manage(std::make_shared<state::AppState>(state::make_app_state(config, http.ok() ? *http : nullptr)));

    // The token is stored before the token store is registered over these credentials.
    credentials.set_secret("Sayloom", "app-jwt", kToken);
    auth::register_token_store(app, credentials);
    platform::register_app_files(app, env, files);
    paste::register_text_insertion(app, insertion);
  }

  ~DictationFixture() override {
    // Held requests, such as never_answer replies, are let go first, so the tasks waiting on them
    // can end during the shutdown.
    backend.release_waiting();
    runtime.shutdown();
  }

  state::AppState& state() { return app.state<state::AppState>(); }
  fs::path tmp_dir() const { return root.path() / "tmp"; }
  fs::path history_file() const { return root.path() / "cfg" / "Sayloom" / "history.json"; }

  void edit_config(const std::function<void(config::Config&)>& edit) {
    auto guard = state().config->lock_blocking();
    edit(*guard);
  }
  bool flag() { return *state().recording->lock_blocking(); }
  void set_flag(bool value) { *state().recording->lock_blocking() = value; }
  std::optional<std::string> armed() { return *state().translate_target->lock_blocking(); }

  // Builds the context the named command would get from the popup window, then blocks the test
  // thread until the command's task returns its Result.
  Result<lib::Reply> command(lib::TaskBody body, const std::string& name,
                             nlohmann::json args = nlohmann::json::object()) {
    lib::CommandContext ctx;
    ctx.app = &app;
    ctx.command = name;
    ctx.args = std::move(args);
    ctx.window_label = "popup";
    return runtime.block_on(body(ctx));
  }

  // Lets time pass on the virtual clock until every task has ended.
  bool settle() {
    // Each poll ends the wait once no task is pending. Otherwise it moves virtual time on by 100
    // ms, but only when something sleeps on the clock. For example, a task sleeping 2 s needs
    // about 20 polls. It gives up after 60 s.
    return testing::eventually(
        [&] {
          if (runtime.pending_tasks() == 0) return true;
          if (clock->sleepers() > 0) clock->advance(std::chrono::milliseconds(100));
          return false;
        },
        std::chrono::seconds(60));
  }

  // The dictation events, in order (mic-level left out).
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    // mic-level is left out because its count depends on timing.
    for (const auto& e : app.emitted()) {
      if (e.event != "mic-level") out.push_back(e.event);
    }
    return out;
  }
  std::optional<nlohmann::json> payload(const std::string& event) const {
    // Returns the payload of the first event with that name, or nullopt if none was emitted.
    for (const auto& e : app.emitted()) {
      if (e.event == event) return e.payload;
    }
    return std::nullopt;
  }

  std::set<std::string> wav_files() const {
    std::set<std::string> out;
    // Holds file names only, sorted, so tests can compare them with a std::set.
    for (const auto& entry : fs::directory_iterator(tmp_dir())) out.insert(entry.path().filename().string());
    return out;
  }

  std::size_t count_calls(const std::string& call) const {
    std::size_t n = 0;
    // Counts only calls whose text equals the given string exactly.
    for (const auto& c : app.calls()) n += c == call ? 1 : 0;
    return n;
  }

  std::size_t count_log(const std::string& needle) const { return logs.count(needle); }

  void script_transcript(const std::string& json) {
    // Queues one 200 JSON reply for the next transcription upload.
    backend.script("POST", "/api/v1/transcribe", testing::Reply::json(200, json));
  }
};

}  // namespace sayloom::test_support
