// load_config with its repairs and save_config with the atomic replacement.
#include "config/config_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/case_name.hpp"
#include "hotkey/hotkey_text.hpp"
#include "log/capture.hpp"
#include "platform/fake/posix/fake_env.hpp"
#include "platform/fake/posix/fake_files.hpp"
#include "platform/linux/posix/posix_env.hpp"
#include "platform/linux/posix/posix_files.hpp"

namespace sayloom::config {
namespace {

using platform::fake::FakeEnvironment;
using platform::fake::FakeFiles;
using platform::fake::FileOp;

// Folder that load_config and save_config use when HOME is /home/u, as the fixture's environment
// sets; the tests compare stored paths against it and kFile.
const std::filesystem::path kDir = "/home/u/.config/Sayloom";
const std::filesystem::path kFile = kDir / "config.json";

// Builds config text holding only the six keys the reader requires. The hotkey is spliced in
// without escaping, so JSON escapes in it (such as a backslash-t) are read by the JSON reader. The
// extra text must begin with a comma because it goes straight after launch_at_login: extra R"(,
// "theme": "dark")" gives ... "launch_at_login": false, "theme": "dark"}. translate_languages is
// absent, so the reader leaves it empty and load_config fills it and saves; tests that expect no
// save pass it in extra.
std::string required_only(const std::string& hotkey = "Control+Space",
                          const std::string& extra = "") {
  return R"({"backend_url": "https://stored", "language": "de", "hotkey": ")" + hotkey +
         R"(", "preset": "fast", "remove_fillers": true, "launch_at_login": false)" + extra + "}";
}

// Each test gets a fresh fake environment with HOME set, an empty fake file store and a log
// capture, so writes, file contents and log records start from nothing.
class LoadConfig : public testing::Test {
 protected:
  // load_config stores the parsed push-to-talk key in hotkey::hold_key; resetting it to 0 before
  // and after each test keeps a value left by one test from satisfying another's check.
  void SetUp() override { hotkey::hold_key.store(0); }
  void TearDown() override { hotkey::hold_key.store(0); }

  // Counts the WriteAtomic calls the fake has recorded, which is how many times the config was
  // saved.
  std::size_t saves() const { return files.calls(FileOp::WriteAtomic).size(); }
  // Parses whatever is now stored at kFile. A missing file becomes an empty string, which fails to
  // parse and so fails the EXPECT; a default Config is then returned so the caller's later checks
  // still run.
  Config saved() const {
    auto c = config_from_json(files.content(kFile).value_or(""));
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : Config{};
  }
  // Returns every captured message, and fails the test if any record came from another target or
  // at another level than Warn, so a stray log line cannot pass unnoticed.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
      EXPECT_EQ(r.target, "sayloom_lib::config");
      EXPECT_EQ(r.level, log::Level::Warn);
      out.push_back(r.message);
    }
    return out;
  }

  FakeEnvironment env{{"HOME", "/home/u"}};
  FakeFiles files;
  log::CaptureForTest capture;
};

// An empty override still replaces the built-in backend URL, as the check below states.
TEST_F(LoadConfig, NoFileGivesTheDefaultsAndSavesThem) {
  env.set("SAYLOOM_BACKEND_URL", "");
  Config c = load_config(env, files);
  EXPECT_EQ(c, default_config(env));
  EXPECT_EQ(c.backend_url, "") << "an empty override counts as set";
  // With no file to read, the defaults are written in the pretty form.
  EXPECT_EQ(files.content(kFile), *config_to_pretty_json(c));
  EXPECT_TRUE(capture.records().empty());
  // Stays 0 because the repair and key-recording steps only run on text that was read.
  EXPECT_EQ(hotkey::hold_key.load(), 0) << "no repair step runs after a failed read";
}

// remove_interrupted_writes deletes the hidden .tmp files left by an interrupted atomic write of
// config or history, leaves config.json as it is, and logs nothing.
TEST_F(LoadConfig, InterruptedWritesOfSettingsAndHistoryAreRemovedAtStartUp) {
  const std::string dir = kDir.string() + "/";
  files.put(dir + "config.json", "{}");
  files.put(dir + ".config.json.tmp", "{\"hotkey\": \"Ctr");
  files.put(dir + ".history.json.tmp", "[");
  remove_interrupted_writes(env, files);
  EXPECT_FALSE(files.content(dir + ".config.json.tmp").has_value());
  EXPECT_FALSE(files.content(dir + ".history.json.tmp").has_value());
  EXPECT_EQ(files.content(dir + "config.json"), "{}");
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(LoadConfig, UnreadableFileGivesTheDefaultsAndSavesThem) {
  // Each error number in turn. The file is stored again each round because the previous round's
  // load replaced it with the defaults.
  for (int err : {EACCES, EIO, EISDIR}) {
    files.put(kFile, required_only());
    files.fail(FileOp::ReadAll, err, kFile, 1);
    Config c = load_config(env, files);
    EXPECT_EQ(c, default_config(env));
    // An unreadable file is overwritten with the defaults, unlike a file that reads but does not
    // parse.
    EXPECT_EQ(files.content(kFile), *config_to_pretty_json(c));
  }
  EXPECT_TRUE(capture.records().empty());
}

// The invalid byte sits inside the hotkey string. The text is treated like a failed read: the
// defaults are saved once and no hotkey warning is logged, since the repair steps never saw the
// text.
TEST_F(LoadConfig, TextThatIsNotUtf8CountsAsUnreadable) {
  files.put(kFile, required_only("Control+\xFF"));
  Config c = load_config(env, files);
  EXPECT_EQ(c, default_config(env));
  EXPECT_EQ(saves(), 1u);
  EXPECT_EQ(files.content(kFile), *config_to_pretty_json(c));
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(LoadConfig, SaveErrorsAreIgnored) {
  // No path is given, so every atomic write fails; load_config still returns the defaults and
  // nothing gets stored.
  files.fail(FileOp::WriteAtomic, ENOSPC);
  EXPECT_EQ(load_config(env, files), default_config(env));
  EXPECT_FALSE(files.content(kFile).has_value());
}

// Every text here reads but does not parse, so the defaults are returned in memory and the file is
// neither saved nor changed. The user's text survives for manual repair.
TEST_F(LoadConfig, UnparsableFileGivesTheDefaultsInMemoryOnly) {
  // Set so the check below proves that the in-memory defaults still take the environment override.
  env.set("SAYLOOM_BACKEND_URL", "http://127.0.0.1:9");
  // No required keys; empty text; leading bytes before the object; trailing text; cut after 40
  // characters; null for a boolean; a repeated known key; deep nesting; an array too short for the
  // positional form.
  const std::string bad_files[] = {
      "{}",
      "",
      "\xEF\xBB\xBF" + required_only(),
      required_only() + "x",
      required_only().substr(0, 40),
      required_only("Control+Space", R"(, "has_completed_onboarding": null)"),
      required_only("Control+Space", R"(, "hotkey": "F1")"),
      std::string(10000, '['),
      "[\"u\"]",
  };
  for (const auto& text : bad_files) {
    files.put(kFile, text);
    // Clearing the recorded calls makes saves() count only this round's writes.
    files.clear_calls();
    Config c = load_config(env, files);
    EXPECT_EQ(c, default_config(env)) << text;
    EXPECT_EQ(c.backend_url, "http://127.0.0.1:9");
    EXPECT_EQ(saves(), 0u) << text;
    EXPECT_EQ(files.content(kFile), text);
  }
  EXPECT_TRUE(capture.records().empty());
}

// The environment only feeds default_config; the file's own backend_url and language win.
// translate_languages is present, so nothing needs saving.
TEST_F(LoadConfig, StoredValuesAreNeverOverriddenByTheEnvironment) {
  env.set("SAYLOOM_BACKEND_URL", "http://127.0.0.1:9");
  env.set("CLEANUP_LANGUAGE", "fr");
  files.put(kFile, required_only("Control+Space", R"(, "translate_languages": ["en"])"));
  Config c = load_config(env, files);
  EXPECT_EQ(c.backend_url, "https://stored");
  EXPECT_EQ(c.language, "de");
  EXPECT_EQ(saves(), 0u);
}

// The unknown theme key is read and ignored, and the absent favourites are filled with the default
// list. The save that follows writes every known key in the pretty form, so theme disappears and
// preferred_mic is written as null.
TEST_F(LoadConfig, EmptyFavouritesAreFilledAndSavedWithAllKeys) {
  files.put(kFile, required_only("Control+Space", R"(, "theme": "dark")"));
  Config c = load_config(env, files);
  EXPECT_EQ(c.translate_languages, std::vector<std::string>{"en"});
  EXPECT_EQ(c.preferred_mic, std::nullopt);
  EXPECT_EQ(saves(), 1u);
  EXPECT_EQ(files.content(kFile), *config_to_pretty_json(c));
  EXPECT_EQ(files.content(kFile)->find("theme"), std::string::npos) << "unknown keys dropped";
  EXPECT_NE(files.content(kFile)->find("\"preferred_mic\": null"), std::string::npos);
  EXPECT_TRUE(capture.records().empty());
}

// With target "en" and favourites ["de", "fr"], the loaded target becomes "de". This change is not
// saved.
TEST_F(LoadConfig, FirstFavouriteWinsInMemoryOnly) {
  const std::string text =
      required_only("Control+Space",
                    R"(, "translate_target_language": "en", "translate_languages": ["de", "fr"])");
  files.put(kFile, text);
  Config c = load_config(env, files);
  EXPECT_EQ(c.translate_target_language, "de");
  EXPECT_EQ(c.translate_languages, (std::vector<std::string>{"de", "fr"}));
  EXPECT_EQ(saves(), 0u);
  EXPECT_EQ(files.content(kFile), text) << "config.json keeps \"en\"";
}

// A stored hotkey text and the single warning load_config is expected to log for it.
struct HotkeyRepairCase {
  std::string stored;
  std::string warning;
};

class ModifierOnlyHotkey : public LoadConfig,
                           public testing::WithParamInterface<HotkeyRepairCase> {};

// translate_languages is supplied, so the only save comes from the hotkey repair. After the
// repair, hold_key holds the key parsed from the replacement hotkey.
TEST_P(ModifierOnlyHotkey, IsRepairedLoggedAndSaved) {
  files.put(kFile, required_only(GetParam().stored, R"(, "translate_languages": ["en"])"));
  Config c = load_config(env, files);
  EXPECT_EQ(c.hotkey, "Control+Space");
  EXPECT_EQ(warnings(), std::vector<std::string>{GetParam().warning});
  EXPECT_EQ(saves(), 1u);
  EXPECT_EQ(saved().hotkey, "Control+Space");
  EXPECT_EQ(hotkey::hold_key.load(), 0x20) << "the repaired hotkey passes the parser";
}

// Modifier-only texts in several spellings, letter cases, spacing and counts. The last one puts a
// JSON tab escape into the file: the reader turns it into a tab, and the warning shows the tab
// escaped again. Test names are taken from the stored text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModifierOnlyHotkey,
    testing::Values(
        HotkeyRepairCase{"Ctrl+Shift",
                         "migrating broken modifier-only hotkey \"Ctrl+Shift\" → Control+Space"},
        HotkeyRepairCase{"alt", "migrating broken modifier-only hotkey \"alt\" → Control+Space"},
        HotkeyRepairCase{
            " CTRL + sHiFt ",
            "migrating broken modifier-only hotkey \" CTRL + sHiFt \" → Control+Space"},
        HotkeyRepairCase{"ControlLeft+ShiftRight+MetaLeft+AltRight",
                         "migrating broken modifier-only hotkey "
                         "\"ControlLeft+ShiftRight+MetaLeft+AltRight\" → Control+Space"},
        HotkeyRepairCase{
            "win+cmd+super+meta",
            "migrating broken modifier-only hotkey \"win+cmd+super+meta\" → Control+Space"},
        HotkeyRepairCase{"ctrl\\t",
                         "migrating broken modifier-only hotkey \"ctrl\\t\" → Control+Space"}),
    test::named_by(&HotkeyRepairCase::stored));

// Hotkeys that are not modifier-only but contain a part the parser does not know; the warning
// names that part.
class UnusableHotkey : public LoadConfig, public testing::WithParamInterface<HotkeyRepairCase> {};

TEST_P(UnusableHotkey, IsRepairedLoggedAndSaved) {
  files.put(kFile, required_only(GetParam().stored, R"(, "translate_languages": ["en"])"));
  Config c = load_config(env, files);
  EXPECT_EQ(c.hotkey, "Control+Space");
  EXPECT_EQ(warnings(), std::vector<std::string>{GetParam().warning});
  EXPECT_EQ(saves(), 1u);
  EXPECT_EQ(saved().hotkey, "Control+Space");
}

// An empty part after the plus, a digit key, empty text, an unknown modifier name, and a key name
// the parser rejects.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableHotkey,
    testing::Values(HotkeyRepairCase{"Ctrl+",
                                     "stored hotkey \"Ctrl+\" is unusable (unknown key \"\"); "
                                     "migrating → Control+Space"},
                    HotkeyRepairCase{"Control+1",
                                     "stored hotkey \"Control+1\" is unusable (unknown key "
                                     "\"1\"); migrating → Control+Space"},
                    HotkeyRepairCase{
                        "",
                        "stored hotkey \"\" is unusable (unknown key \"\"); migrating → "
                        "Control+Space"},
                    HotkeyRepairCase{"AltGr+P",
                                     "stored hotkey \"AltGr+P\" is unusable (unknown key "
                                     "\"AltGr\"); migrating → Control+Space"},
                    // Every text without a key is modifier-only and repaired by the first check, so
                    // this one only ever sees unknown keys.
                    HotkeyRepairCase{"Ctrl+Alt+Esc",
                                     "stored hotkey \"Ctrl+Alt+Esc\" is unusable (unknown key "
                                     "\"Esc\"); migrating → Control+Space"}),
    test::named_by(&HotkeyRepairCase::stored));

// A lower-case hotkey that parses is kept exactly as written, records its key, and causes no save
// and no warning.
TEST_F(LoadConfig, UsableHotkeyRecordsItsPushToTalkKey) {
  files.put(kFile, required_only("ctrl+f5", R"(, "translate_languages": ["en"])"));
  Config c = load_config(env, files);
  EXPECT_EQ(c.hotkey, "ctrl+f5") << "stored as written";
  EXPECT_EQ(hotkey::hold_key.load(), 0x74);
  EXPECT_EQ(saves(), 0u);
  EXPECT_TRUE(capture.records().empty());
}

// Only the main hotkey goes through the parser, so an unparsable selection hotkey is kept and not
// saved.
TEST_F(LoadConfig, SelectionHotkeyIsNotValidated) {
  const std::string text = required_only(
      "Control+Space", R"(, "selection_hotkey": "Nope+", "translate_languages": ["en"])");
  files.put(kFile, text);
  Config c = load_config(env, files);
  EXPECT_EQ(c.selection_hotkey, "Nope+");
  EXPECT_EQ(saves(), 0u);
  EXPECT_TRUE(capture.records().empty());
}

// A copy or paste key as a hotkey takes it from every application (an older
// version stored Ctrl+C when the selection hotkey was entered again in the
// settings page): both hotkeys go back to their defaults, saved.
TEST_F(LoadConfig, HotkeysOnKeysTheProgramSendsAreRepaired) {
  // Both hotkeys sit on copy or paste keys. Each hotkey logs its own warning, main first and then
  // selection, naming the normalised form; both defaults are then saved together.
  files.put(kFile, required_only("ctrl+v", R"(, "selection_hotkey": "Ctrl+C", "translate_languages": ["en"])"));
  Config c = load_config(env, files);
  EXPECT_EQ(c.hotkey, "Control+Space");
  EXPECT_EQ(c.selection_hotkey, "Control+Alt+P");
  EXPECT_EQ(hotkey::hold_key.load(), 0x20);
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "stored hotkey \"ctrl+v\" is Ctrl+V, a key that Sayloom sends itself; migrating → "
                            "Control+Space",
                            "stored selection hotkey \"Ctrl+C\" is Ctrl+C, a key that Sayloom sends itself; "
                            "migrating → Control+Alt+P"}));
  EXPECT_EQ(saved().hotkey, "Control+Space");
  EXPECT_EQ(saved().selection_hotkey, "Control+Alt+P");
}

// A modifier-only hotkey and no favourites: the first write happens right after the hotkey repair,
// with favourites still empty, and the second write after they are filled holds the final record.
TEST_F(LoadConfig, EachRepairSavesTheRecordAsItIsThen) {
  files.put(kFile, required_only("Ctrl+Alt"));
  Config c = load_config(env, files);
  auto writes = files.calls(FileOp::WriteAtomic);
  ASSERT_EQ(writes.size(), 2u) << "hotkey repair, then favourites";
  auto first = config_from_json(writes[0].bytes);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->hotkey, "Control+Space");
  EXPECT_TRUE(first->translate_languages.empty());
  EXPECT_EQ(writes[1].bytes, *config_to_pretty_json(c));
  EXPECT_EQ(warnings().size(), 1u) << "the repaired hotkey passes the second check";
}

// An environment with no HOME makes the config folder relative to the working directory.
TEST_F(LoadConfig, NoHomeUsesTheRelativeFolder) {
  FakeEnvironment bare;
  Config c = load_config(bare, files);
  EXPECT_EQ(files.content("Sayloom/config.json"), *config_to_pretty_json(c));
}

// Save tests reuse the load fixture's environment, fake files and capture.
class SaveConfig : public LoadConfig {};

// save_config writes through WriteAtomic only, never WriteWhole.
TEST_F(SaveConfig, WritesThePrettyFormAtomically) {
  Config c = default_config(env);
  ASSERT_TRUE(save_config(c, env, files).ok());
  EXPECT_EQ(files.content(kFile), *config_to_pretty_json(c));
  ASSERT_EQ(files.calls(FileOp::WriteAtomic).size(), 1u);
  EXPECT_TRUE(files.calls(FileOp::WriteWhole).empty());
}

// The failure is injected at the whole atomic write, at its temp-file write and at its rename.
// Each must give "write config" with a two-part chain whose second part carries the OS error text,
// leave the old content in place, and leave no temp file behind.
TEST_F(SaveConfig, FailedWriteKeepsTheOldFileAndNamesTheStep) {
  const std::string old = "old content";
  for (FileOp op : {FileOp::WriteAtomic, FileOp::AtomicTempWrite, FileOp::AtomicRename}) {
    files.put(kFile, old);
    files.fail(op, ENOSPC, std::nullopt, 1);
    auto r = save_config(default_config(env), env, files);
    ASSERT_FALSE(r.ok()) << platform::fake::to_string(op);
    EXPECT_EQ(r.error().message(), "write config");
    ASSERT_EQ(r.error().chain().size(), 2u);
    EXPECT_NE(r.error().chain()[1].find("os error 28"), std::string::npos) << r.error().chain()[1];
    EXPECT_EQ(files.content(kFile), old);
    EXPECT_EQ(files.file_paths(), std::vector<std::filesystem::path>{kFile}) << "no temp file left";
  }
}

// The invalid byte in preferred_mic makes serialization fail before any write, so the old file
// stays and no WriteAtomic call is made.
TEST_F(SaveConfig, UnwritableTextIsASerializeError) {
  files.put(kFile, "old");
  Config c = default_config(env);
  c.preferred_mic = "\xFF";
  auto r = save_config(c, env, files);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "serialize config");
  EXPECT_EQ(r.error().chain().size(), 2u);
  EXPECT_EQ(files.content(kFile), "old");
  EXPECT_TRUE(files.calls(FileOp::WriteAtomic).empty());
}

// The same load and save on the real file system, in a folder of our own.
TEST(ConfigOnDisk, SaveThenLoadRoundTrips) {
  // mkdtemp replaces the trailing Xs in place, so the array must be writable. XDG_CONFIG_HOME then
  // places the config at <folder>/Sayloom/config.json.
  char pattern[] = "/tmp/sayloom-config-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path home = pattern;
  FakeEnvironment env{{"XDG_CONFIG_HOME", home.string()}};
  platform::PosixFiles files;

  // The first load finds no file and creates it with the defaults, which the exists check below
  // confirms.
  Config first = load_config(env, files);
  const auto path = home / "Sayloom" / "config.json";
  ASSERT_TRUE(std::filesystem::exists(path));
  Config changed = first;
  changed.preferred_mic = "USB Mic";
  changed.translate_languages = {"de", "en"};
  changed.translate_target_language = "de";
  ASSERT_TRUE(save_config(changed, env, files).ok());
  // Loading again must give the changed record back, with favourites and target that need no
  // repair.
  EXPECT_EQ(load_config(env, files), changed);
  // Counts the entries in the config folder: only config.json should remain after the atomic save.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home / "Sayloom"))
    ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file left behind";
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace sayloom::config
