// The sayloom program updates itself: a copy of the test build, started
// from a folder of the test, finds a newer signed build in a feed on
// 127.0.0.1, puts it in place of its executable, starts it with its own
// arguments and ends with code 0; the new process holds the single
// instance. The feed and key come from the test-build variables
// SAYLOOM_TEST_UPDATE_FEED and SAYLOOM_TEST_UPDATE_PUBKEY.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/update/minisign_tool.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"
#include "support/test_backend/test_backend.hpp"

namespace {

namespace fs = std::filesystem;
using sayloom::testing::Reply;
using sayloom::testing::TestBackend;
using sayloom::testing::app::eventually;
using sayloom::testing::app::read_whole_file;
using sayloom::testing::app::stop;
using sayloom::testing::app::wait_exit;
using ::testing::ElementsAre;

std::string feed(const std::string& version, const std::string& url, const std::string& signature) {
  return nlohmann::json{{"version", version},
                        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

// The arguments of a running process.
std::vector<std::string> cmdline(pid_t pid) {
  std::string text = read_whole_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// A process running the file at `exe`.
std::optional<pid_t> process_running(const fs::path& exe) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == exe) return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

TEST(SayloomUpdate, ReplacesItselfWithASignedBuildAndRestarts) {
  // The new process is the old one's child: let it be reparented to the
  // test so that the test can end and reap it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  sayloom::platform::test::ScopedTempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  fs::path installed = bin / "sayloom";
  fs::copy_file(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD), installed);
  fs::permissions(installed, fs::perms(0755));
  // The "new build": the same program with a marker at the end.
  fs::path package = dir.path() / "sayloom-0.2.30";
  std::string bytes = read_whole_file(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD)) +
                      "\nsayloom 0.2.30 test build\n";
  sayloom::platform::test::write_all(package, bytes);
  sayloom::platform::test::MinisignKey key(dir.path(), "release");
  std::string signature = sayloom::platform::test::to_base64(key.sign(package));

  TestBackend backend;
  Reply download = Reply::text(200, bytes);
  download.content_type = "application/octet-stream";
  backend.script("GET", "/dl/sayloom", download);
  backend.script("GET", "/appcast-linux.json", Reply::json(200, feed("0.2.30", backend.url() + "/dl/sayloom", signature)));
  // Later reads (the new process's own check) find nothing newer.
  backend.script("GET", "/appcast-linux.json", Reply::json(200, feed("0.2.29", backend.url() + "/dl/sayloom", signature)));
  sayloom::testing::app::AppSandbox box(installed.string(), {.name = "update", .own_runtime_dir = true});
  box.add_env("SAYLOOM_TEST_UPDATE_FEED=" + backend.url() + "/appcast-linux.json");
  box.add_env("SAYLOOM_TEST_UPDATE_PUBKEY=" + key.public_base64());
  fs::create_directories(box.root() / "cfg" / "Sayloom");
  std::ofstream(box.root() / "cfg" / "Sayloom" / "config.json")
      << R"({"backend_url":"https://backend.invalid","language":"en","hotkey":"Control+Space","preset":"fast",)"
         R"("remove_fillers":true,"launch_at_login":false,"has_completed_onboarding":true})";

  pid_t old_pid = box.start({"--from-test", "two words"});
  ASSERT_EQ(wait_exit(old_pid, std::chrono::seconds(120)), std::optional<int>(0)) << box.log_text();
  EXPECT_TRUE(read_whole_file(installed) == bytes) << "the executable was replaced by the signed build";
  EXPECT_TRUE(box.log_has("update available: 0.2.30 (current 0.2.29)")) << box.log_text();
  EXPECT_TRUE(box.log_has("update download complete"));
  EXPECT_FALSE(box.log_has("update check failed"));

  // The new build runs with the same arguments, holds the single instance
  // and finds itself up to date.
  std::optional<pid_t> new_pid;
  ASSERT_TRUE(eventually([&] { return (new_pid = process_running(installed)).has_value(); }));
  EXPECT_THAT(cmdline(*new_pid), ElementsAre(installed.string(), "--from-test", "two words"));
  ASSERT_TRUE(eventually([&] { return box.log_has("already up to date"); })) << box.log_text();
  pid_t second = box.start();
  EXPECT_EQ(wait_exit(second), std::optional<int>(0)) << "a second start hands over to the new build";
  EXPECT_TRUE(process_running(installed).has_value());
  stop(*new_pid);
  EXPECT_EQ(backend.requests().size(), 3u) << "feed, package, the new build's feed";
}

}  // namespace
