// The `sayloom` program in a sandbox of its own, set to use a local backend
// process: shared by the end-to-end tests with the local backend.
//
// Threads: the test's thread; no locks.
#pragma once

#include <fstream>

#include "support/dictation_desktop/dictation_desktop.hpp"
#include "tools/local-backend/backend_process.hpp"

namespace sayloom::local_backend::testing {

struct ProgramSandbox : ::sayloom::testing::dictation::Sandbox {
  ProgramSandbox() : ::sayloom::testing::dictation::Sandbox("localbackend") {}

  // Settings that send the program's requests to `backend`, onboarding not done.
  void use_backend(const BackendProcess& backend) const {
    std::ofstream(settings_dir() / "config.json")
        << R"({"backend_url":")" << backend.origin()
        << R"(","language":"en","hotkey":"Control+Space","preset":"balanced","remove_fillers":true,)"
           R"("launch_at_login":false,"has_completed_onboarding":false,"send_diagnostics":false})";
  }
};

}  // namespace sayloom::local_backend::testing
