// Settings and history survive the program being killed at any moment: the
// real program saves settings in a loop (driven from its onboarding page)
// while a helper appends history entries through the program's history code;
// both are killed with SIGKILL at random moments, many times. After every
// kill config.json and history.json hold exactly an old or a new content, and
// the temporary files of the interrupted writes are gone after the next start.
//
// History: the program appends an entry only at the end of a dictation (a
// recording and a speech-service round trip, seconds each), so the helper
// sayloom_history_writer drives the same append_history and atomic write in
// a loop instead.
//
// SAYLOOM_CRASH_KILLS sets the number of kills (default 200, about 1.2 s
// each on a loaded machine; the sanitizer suite of scripts/test.sh runs
// fewer, since every start of the instrumented program is several times
// slower and the file logic is the same).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/app_harness/app_harness.hpp"
#include "support/built_file.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sayloom::testing::app::AppSandbox;
using sayloom::testing::app::eventually;
using sayloom::testing::app::read_whole_file;

constexpr const char* kSaving = "page-test onboarding: saving";

// Saves two settings records in turn, as fast as the bridge allows; the
// microphone name is long so that a kill often lands inside a write.
constexpr const char* kSaveLoop = R"JS(
  const T = window.__sayloomTest;
  if (location.pathname === "/onboarding.html") (async () => {
    const base = await sayloom.invoke("cmd_get_config");
    const pad = "m".repeat(8000);
    await T.report("saving");
    for (let i = 0;; ++i) {
      const next = Object.assign({}, base, { preferred_mic: (i % 2 ? "crash-b-" : "crash-a-") + pad });
      await sayloom.invoke("cmd_set_config", { newConfig: next });
    }
  })();
)JS";

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Temporary files of atomic writes in the settings folder.
std::set<std::string> temporaries(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos) names.insert(name);
  }
  return names;
}

// The numbers of the history entries, newest first; fails the test when the
// file is not a list of entries numbered n, n-1, n-2, ... (a mix of two
// versions, a torn write or an empty file would break the run).
std::vector<long long> history_numbers(const std::string& text, int kill) {
  std::vector<long long> numbers;
  json parsed = json::parse(text, nullptr, false);
  EXPECT_TRUE(parsed.is_array()) << "kill " << kill << ": history.json is not a list: " << text.substr(0, 200);
  if (!parsed.is_array()) return numbers;
  for (const auto& entry : parsed) {
    const std::string raw = entry.value("raw_text", "");
    EXPECT_EQ(raw.rfind("entry-", 0), 0u) << "kill " << kill << ": " << entry.dump().substr(0, 200);
    if (raw.rfind("entry-", 0) != 0) return {};
    numbers.push_back(std::atoll(raw.c_str() + 6));
  }
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], numbers[i - 1] - 1) << "kill " << kill << ": entries out of order";
  }
  EXPECT_LE(numbers.size(), 50u);
  return numbers;
}

pid_t start_writer(const AppSandbox& box, long long first) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (v.rfind("XDG_CONFIG_HOME=", 0) != 0 && v.rfind("HOME=", 0) != 0) env_text.push_back(v);
  }
  env_text.push_back("XDG_CONFIG_HOME=" + (box.root() / "cfg").string());
  env_text.push_back("HOME=" + (box.root() / "home").string());
  std::vector<char*> envp;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string binary = ::sayloom::testing::built_file(SAYLOOM_HISTORY_WRITER_IN_BUILD);
  std::string number = std::to_string(first);
  char* argv[] = {binary.data(), number.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

int kill_count() {
  const char* text = std::getenv("SAYLOOM_CRASH_KILLS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 200;
}

TEST(CrashSafety, SettingsAndHistoryStayWholeWhenKilledAtRandomMoments) {
  AppSandbox box(::sayloom::testing::built_file(SAYLOOM_BINARY_IN_BUILD),
                 {.name = "crash", .own_runtime_dir = true});
  box.page_script(kSaveLoop);
  const fs::path dir = box.root() / "cfg" / "Sayloom";
  const fs::path config = dir / "config.json";
  const fs::path history = dir / "history.json";

  // A first run, ended in order, shows the two records the loop writes.
  std::string record_a;
  std::string record_b;
  {
    pid_t pid = box.start();
    ASSERT_TRUE(eventually([&] { return box.log_has(kSaving); })) << box.log_text();
    ASSERT_TRUE(eventually([&] {
      std::string text = read_whole_file(config);
      if (text.find("\"crash-a-") != std::string::npos) record_a = text;
      if (text.find("\"crash-b-") != std::string::npos) record_b = text;
      return !record_a.empty() && !record_b.empty();
    }));
    sayloom::testing::app::stop(pid);
  }

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> early_ms(0, 700);
  std::uniform_int_distribution<int> late_ms(0, 250);
  std::bernoulli_distribution early(0.25);
  long long next_entry = 1;
  long long newest = 0;
  std::set<std::string> leftovers;
  std::size_t leftovers_seen = 0;
  std::size_t mid_write = 0;
  const int kills = kill_count();
  for (int kill = 0; kill < kills && !HasFailure(); ++kill) {
    const std::size_t starts = count_of(box.log_text(), kSaving);
    pid_t app = box.start();
    pid_t writer = -1;
    if (early(rng)) {
      // Somewhere in start-up or the first saves.
      std::this_thread::sleep_for(std::chrono::milliseconds(early_ms(rng)));
    } else {
      ASSERT_TRUE(eventually([&] { return count_of(box.log_text(), kSaving) > starts; })) << "kill " << kill;
      // Set-up is over: the leftovers of the last kill are gone.
      for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << "kill " << kill << ": " << name;
      leftovers.clear();
      writer = start_writer(box, next_entry);
      std::this_thread::sleep_for(std::chrono::milliseconds(late_ms(rng)));
    }
    kill_and_reap(app);
    if (writer > 0) kill_and_reap(writer);

    const std::string text = read_whole_file(config);
    EXPECT_TRUE(text == record_a || text == record_b)
        << "kill " << kill << ": config.json is neither record (" << text.size() << " bytes): " << text.substr(0, 200);
    if (fs::exists(history)) {
      const auto numbers = history_numbers(read_whole_file(history), kill);
      if (!numbers.empty()) {
        EXPECT_GE(numbers.front(), newest) << "kill " << kill << ": a saved entry was lost";
        newest = numbers.front();
        next_entry = newest + 1;
      }
    }
    const auto temps = temporaries(dir);
    if (!temps.empty()) ++mid_write;
    leftovers_seen += temps.size();
    leftovers.insert(temps.begin(), temps.end());
  }

  // A last start that saves nothing: once set up, the settings folder holds
  // no temporary file of any earlier write.
  box.page_script(R"JS(
    if (location.pathname === "/onboarding.html") window.__sayloomTest.report("idle");
  )JS");
  pid_t pid = box.start();
  ASSERT_TRUE(eventually([&] { return box.log_has("page-test onboarding: idle"); }));
  for (const auto& name : temporaries(dir)) ADD_FAILURE() << "left behind: " << name;
  sayloom::testing::app::stop(pid);
  std::cout << "kills: " << kills << ", history entries written: " << newest << ", kills mid-write: " << mid_write
            << ", temporary files left by kills: " << leftovers_seen << "\n";
}

}  // namespace
