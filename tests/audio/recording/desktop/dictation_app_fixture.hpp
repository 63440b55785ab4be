// The fixture of the dictation end-to-end tests: the `sayloom` program in
// its sandbox, with a speaking microphone, the scripted test backend (one
// transcription and one clean-up reply scripted) and the entry helper's
// window holding the focused text entry.
//
// Threads: the test's thread only.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"
#include "support/dictation_desktop/dictation_desktop.hpp"
#include "support/test_backend/test_backend.hpp"

namespace sayloom::testing::dictation {

using sayloom::testing::Reply;
using sayloom::testing::TestBackend;

class Dictation : public ::testing::Test {
 protected:
  Sandbox box;
  TestBackend backend;
  std::unique_ptr<SpeechMicrophone> mic;
  pid_t program = -1;
  pid_t entry = -1;
  std::filesystem::path entry_report = box.root() / "entry.txt";

  void SetUp() override {
    mic = std::make_unique<SpeechMicrophone>(box.root() / "pulse");
    ASSERT_TRUE(mic->has_speech()) << read_whole_file(box.root() / "pulse" / "espeak.log");
    ASSERT_TRUE(mic->wait_ready()) << read_whole_file(box.root() / "pulse" / "daemon.log");
    backend.script("POST", "/api/v1/transcribe",
                   Reply::json(200, std::string(R"({"text":")") + kSpoken + R"(","words_used":5,"words_limit":1000})"));
    backend.script("POST", "/api/v1/cleanup", Reply::json(200, std::string(R"({"text":")") + kCleaned + R"("})"));
    std::ofstream(box.settings_dir() / "config.json")
        << R"({"backend_url":")" << backend.url()
        << R"(","language":"en","hotkey":"Control+Space","preset":"balanced","remove_fillers":true,)"
           R"("launch_at_login":false,"has_completed_onboarding":false,"send_diagnostics":false})";
    box.page_script(kCommandPageScript);
  }

  void TearDown() override {
    if (program > 0) sayloom::testing::app::stop(program);
    if (entry > 0) sayloom::testing::app::stop(entry);
  }

  // The program (its onboarding page drives the trigger), then the entry,
  // which a window manager gives the focus as it appears.
  void start_program_and_entry() {
    ::setenv("PULSE_SERVER", mic->server().c_str(), 1);
    ::setenv("TMPDIR", box.tmp().c_str(), 1);
    program = box.start();
    ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: ready"); }, kPatience)) << box.log_text();
    entry = spawn({::sayloom::testing::built_file(SAYLOOM_ENTRY_HELPER_IN_BUILD), "--report",
                   entry_report.string()},
                  box.root() / "entry.out");
    ASSERT_GT(entry, 0);
    ASSERT_TRUE(eventually([&] { return read_whole_file(box.root() / "entry.out").find("ready") != std::string::npos; },
                           kPatience));
    ASSERT_TRUE(eventually(entry_window_is_active, kPatience));
  }

  std::vector<sayloom::testing::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<sayloom::testing::RecordedRequest> out;
    for (auto& r : backend.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
};

}  // namespace sayloom::testing::dictation
