// The program's set-up and commands against the fake shell, fake files and
// a fake environment (settings in /cfg/Sayloom).
#pragma once

#include "../tray/fake_app_fixture.hpp"
#include "lib/run.hpp"
#include "lib/services.hpp"
#include "lib/setup.hpp"
#include "platform/fake/posix/fake_env.hpp"
#include "platform/fake/posix/fake_files.hpp"

#include <string>
#include <vector>

namespace sayloom::test_support {

// The settings file path under XDG_CONFIG_HOME, which env sets to /cfg.
inline constexpr const char* kConfigPath = "/cfg/Sayloom/config.json";

// Builds a complete settings record in which only the onboarding and launch-at-login flags vary,
// with preset "fast".
inline std::string config_json(bool onboarding_done, bool launch_at_login) {
  return std::string(R"({"backend_url":"https://backend.invalid","language":"en","hotkey":"Control+Space",)") +
         R"("preset":"fast","remove_fillers":true,"launch_at_login":)" + (launch_at_login ? "true" : "false") +
         R"(,"has_completed_onboarding":)" + (onboarding_done ? "true" : "false") + "}";
}

struct LibFixture : FakeAppFixture {
  // XDG_CONFIG_HOME is /cfg, so program files land under /cfg/Sayloom.
  platform::fake::FakeEnvironment env{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}};
  platform::fake::FakeFiles files;
  // Declared after env and files, so those members are already constructed when services is built
  // from them.
  lib::Services services{env, files};

  LibFixture() : FakeAppFixture(lib::make_shell_config(services, lib::default_setup_hooks())) {}
};

}  // namespace sayloom::test_support
