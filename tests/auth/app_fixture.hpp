// The program's set-up against the fake shell, with fake credentials, fake
// files and a test backend: what the account part looks like from the pages
// and from a second start.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../tray/fake_app_fixture.hpp"
#include "lib/run.hpp"
#include "lib/services.hpp"
#include "lib/setup.hpp"
#include "platform/fake/credentials/fake_credentials.hpp"
#include "platform/fake/posix/fake_env.hpp"
#include "platform/fake/posix/fake_files.hpp"
#include "support/test_backend/test_backend.hpp"

namespace sayloom::test_support {

struct AccountAppFixture {
  // Declared first: destroyed last, after the shell and its runtime.
  testing::TestBackend backend;
  platform::fake::FakeCredentials credentials;
  platform::fake::FakeEnvironment env{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}};
  platform::fake::FakeFiles files;
  lib::Services services{env, files, &credentials};
  FakeAppFixture shell{lib::make_shell_config(services, lib::default_setup_hooks())};

  explicit AccountAppFixture(std::string backend_path = "") {
    files.put(
        "/cfg/Sayloom/config.json",
        R"({"backend_url":")" + backend.url() + backend_path +
            R"(","language":"en","hotkey":"Control+Space","preset":"fast","remove_fillers":true,)"
            R"("launch_at_login":false,"has_completed_onboarding":true})");
    EXPECT_TRUE(lib::setup_app(shell.app, services, lib::default_setup_hooks()).ok());
  }

  platform::fake::FakeApp& app() { return shell.app; }

  std::optional<std::string> stored() const { return credentials.secret("Sayloom", "app-jwt"); }
  void sign_in(std::string token) {
    credentials.set_secret("Sayloom", "app-jwt", std::move(token));
  }

  // A page call, waited for.
  std::pair<bool, nlohmann::ordered_json> call(std::string command) {
    return shell.app.invoke(std::move(command))->wait();
  }

  std::size_t account_changed_count() const {
    std::size_t n = 0;
    for (const auto& e : shell.app.emitted()) n += e.event == "account-changed" ? 1 : 0;
    return n;
  }
};

}  // namespace sayloom::test_support
