/*
 * Checks how the configuration, state and temporary folders are chosen from environment variables,
 * using a fake environment and a fake file system so no real variables or disk are touched.
 * config_dir prefers an absolute, non-empty, valid UTF-8 XDG_CONFIG_HOME, then a non-empty valid
 * HOME, then the account's home directory, and otherwise falls back to a relative folder. It
 * creates the chosen folder on each call and ignores a failure to create it. state_dir follows the
 * same order under .local/state, creates nothing, and returns no folder when no base is found;
 * temp_dir takes a usable TMPDIR, otherwise /tmp.
 */
#include "paths/paths.hpp"

#include "platform/fake/posix/fake_env.hpp"
#include "platform/fake/posix/fake_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace sayloom::paths {
namespace {

using platform::fake::FakeEnvironment;
using platform::fake::FakeFiles;
using platform::fake::FileOp;

// One row of the table: an optional left unset means that variable or the account home is absent,
// and expected is the folder config_dir must both return and create.
struct ConfigDirCase {
  const char* name;
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::optional<std::string> account_home;
  std::string expected;
};

// Gives the row's name to gtest for PrintToStringParamName, so row names must stay valid test-name
// characters such as letters, digits and underscores.
void PrintTo(const ConfigDirCase& c, std::ostream* os) { *os << c.name; }

class ConfigDirTest : public ::testing::TestWithParam<ConfigDirCase> {};

TEST_P(ConfigDirTest, ChoosesTheFolderAndCreatesIt) {
  const auto& c = GetParam();
  FakeEnvironment env;
  if (c.xdg) env.set("XDG_CONFIG_HOME", *c.xdg);
  if (c.home) env.set("HOME", *c.home);
  // Passed even when unset, so a row with nullopt models an account that has no home directory.
  env.set_account_home_dir(c.account_home);
  FakeFiles files;
  const auto dir = config_dir(env, files);
  EXPECT_EQ(dir, std::filesystem::path(c.expected));
  // The folder must exist afterwards in every row, the relative ./Sayloom case included.
  EXPECT_TRUE(files.is_directory(c.expected));
}

// Example row home_empty_uses_account: HOME is set but empty, so it is skipped like an unset one
// and /acct/.config/Sayloom is chosen.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigDirTest,
    ::testing::Values(
        ConfigDirCase{"xdg", "/xdg", "/home/u", std::nullopt, "/xdg/Sayloom"},
        ConfigDirCase{"xdg_relative_ignored", "rel/cfg", "/home/u", std::nullopt, "/home/u/.config/Sayloom"},
        ConfigDirCase{"xdg_empty_ignored", "", "/home/u", std::nullopt, "/home/u/.config/Sayloom"},
        ConfigDirCase{"xdg_not_unicode_ignored", "/x\xFF", "/home/u", std::nullopt, "/home/u/.config/Sayloom"},
        ConfigDirCase{"home", std::nullopt, "/home/u", "/acct", "/home/u/.config/Sayloom"},
        ConfigDirCase{"home_empty_uses_account", std::nullopt, "", "/acct", "/acct/.config/Sayloom"},
        ConfigDirCase{"home_not_unicode_uses_account", std::nullopt, "/h\xC3", "/acct", "/acct/.config/Sayloom"},
        ConfigDirCase{"nothing_relative", std::nullopt, std::nullopt, std::nullopt, "./Sayloom"}),
    ::testing::PrintToStringParamName());

// Removing .config between calls shows the folder is not remembered: the second call returns the
// same path and creates it again, so two CreateDirectories calls are recorded.
TEST(ConfigDirTest, EveryCallCreatesTheDirectoryAgain) {
  FakeEnvironment env{{"HOME", "/home/u"}};
  FakeFiles files;
  const auto first = config_dir(env, files);
  files.erase("/home/u/.config");
  const auto second = config_dir(env, files);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(files.is_directory(second));
  EXPECT_EQ(files.calls(FileOp::CreateDirectories).size(), 2u);
}

// With every CreateDirectories failing with EACCES, config_dir still returns the path based on
// XDG_CONFIG_HOME instead of an error, and the folder stays absent.
TEST(ConfigDirTest, AFailureToCreateIsIgnored) {
  FakeEnvironment env{{"XDG_CONFIG_HOME", "/ro"}};
  FakeFiles files;
  files.fail(FileOp::CreateDirectories, EACCES);
  EXPECT_EQ(config_dir(env, files), std::filesystem::path("/ro/Sayloom"));
  EXPECT_FALSE(files.is_directory("/ro/Sayloom"));
}

// Table run in one loop; expected is nullopt where state_dir must return no folder, and no file
// system is involved since state_dir takes only the environment.
TEST(StateDirTest, ChoosesTheFolderWithoutCreatingIt) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> account_home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"xdg", "/st", "/home/u", std::nullopt, "/st/Sayloom"},
      {"xdg relative: ignored", "rel/st", "/home/u", std::nullopt, "/home/u/.local/state/Sayloom"},
      {"xdg empty: ignored", "", "/home/u", std::nullopt, "/home/u/.local/state/Sayloom"},
      {"home", std::nullopt, "/home/u", "/acct", "/home/u/.local/state/Sayloom"},
      {"home empty: the account's", std::nullopt, "", "/acct", "/acct/.local/state/Sayloom"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    if (c.xdg) env.set("XDG_STATE_HOME", *c.xdg);
    if (c.home) env.set("HOME", *c.home);
    env.set_account_home_dir(c.account_home);
    const auto dir = state_dir(env);
    // Turns the optional path into an optional string so a missing folder and a wrong folder are
    // both compared against expected.
    EXPECT_EQ(dir ? std::optional<std::string>(dir->string()) : std::nullopt, c.expected);
  }
}

// An empty TMPDIR, one that is not valid UTF-8 and an unset one all fall back to /tmp.
TEST(TempDirTest, UsesTmpdirOrSlashTmp) {
  EXPECT_EQ(temp_dir(FakeEnvironment{{"TMPDIR", "/var/tmp/x"}}), std::filesystem::path("/var/tmp/x"));
  EXPECT_EQ(temp_dir(FakeEnvironment{{"TMPDIR", ""}}), std::filesystem::path("/tmp"));
  EXPECT_EQ(temp_dir(FakeEnvironment{{"TMPDIR", "\xFF"}}), std::filesystem::path("/tmp"));
  EXPECT_EQ(temp_dir(FakeEnvironment{}), std::filesystem::path("/tmp"));
}

}  // namespace
}  // namespace sayloom::paths
