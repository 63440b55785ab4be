/*
 * Loads config.json through the platform file seam, falls back to default_config when the file
 * cannot be read or parsed, then runs a fixed sequence of in-place repairs on the loaded record,
 * each followed by a best-effort rewrite. The repairs run in order, and each sees the result of
 * the one before, so a hotkey replaced by one step is checked again by the next. save_config
 * serializes with config_to_pretty_json and hands the text to Files::write_atomic;
 * remove_interrupted_writes cleans the leftovers of both config.json and history.json.
 */
#include "config/config_file.hpp"

#include <array>
#include <string>

#include "core/debug.hpp"
#include "config/history.hpp"
#include "core/utf8.hpp"
#include "hotkey/hotkey_text.hpp"
#include "hotkey/sent_keys.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"

namespace sayloom::config {
namespace {

// Replacement dictation hotkey used by every dictation-hotkey repair in load_config.
constexpr std::string_view kRepairedHotkey = "Control+Space";

// True when every "+"-separated piece of the hotkey (trimmed, ASCII lower
// case) is a modifier word; an empty piece is none, so "Ctrl+" is not
// modifier-only and is left to the hotkey parser.
bool is_modifier_only(std::string_view hotkey) {
  // Pieces are compared exactly against these lower-case words after trimming and lower-casing, so
  // "Ctrl + Shift" matches but "LeftCtrl" does not.
  static constexpr std::array<std::string_view, 16> kWords = {
      "alt",       "win",        "cmd",         "ctrl",        "meta",     "shift",
      "super",     "altleft",    "control",     "altright",    "metaleft", "shiftleft",
      "metaright", "shiftright", "controlleft", "controlright"};
  std::size_t start = 0;
  while (true) {
    // When no '+' remains, npos is passed as the substr length and takes the rest of the text;
    // "Ctrl+Shift" yields "ctrl" then "shift" and returns true, while an empty hotkey yields one
    // empty piece and returns false.
    const std::size_t plus = hotkey.find('+', start);
    const std::string piece = ascii_lowercase(
        trim(hotkey.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    bool is_word = false;
    for (auto w : kWords) is_word = is_word || piece == w;
    if (!is_word) return false;
    if (plus == std::string_view::npos) return true;
    start = plus + 1;
  }
}

// Loading must not fail because of a write, so the save result is discarded and the in-memory
// record is returned either way.
void save_ignoring_errors(const Config& config, const platform::Environment& env,
                          platform::Files& files) {
  (void)save_config(config, env, files);
}

}  // namespace

std::filesystem::path config_file_path(const platform::Environment& env, platform::Files& files) {
  return paths::config_dir(env, files) / kConfigFileName;
}

Config load_config(const platform::Environment& env, platform::Files& files) {
  auto bytes = files.read_all(config_file_path(env, files));
  // An unreadable or non-UTF-8 file returns the saved defaults at once, skipping every repair
  // below.
  if (!bytes.ok() || !is_valid_utf8(*bytes)) {
    Config defaults = default_config(env);
    save_ignoring_errors(defaults, env, files);
    return defaults;
  }

  auto parsed = config_from_json(*bytes);
  // A parse failure falls back to the defaults without saving here; a later repair that changes
  // something may still write them out.
  Config config = parsed.ok() ? std::move(parsed).value() : default_config(env);

  if (is_modifier_only(config.hotkey)) {
    log::warn(log::kConfig, "migrating broken modifier-only hotkey {} → Control+Space",
              dbg(config.hotkey));
    config.hotkey = kRepairedHotkey;
    save_ignoring_errors(config, env, files);
  }

  // Runs after the modifier-only check, so a hotkey already replaced there is parsed as
  // "Control+Space".
  if (auto usable = hotkey::parse_dictation_hotkey(config.hotkey); !usable.ok()) {
    log::warn(log::kConfig, "stored hotkey {} is unusable ({}); migrating → Control+Space",
              dbg(config.hotkey), usable.error().message());
    config.hotkey = kRepairedHotkey;
    save_ignoring_errors(config, env, files);
  }

  // A hotkey on a copy or paste key takes it from every application (an
  // older version could store Ctrl+C when the current selection hotkey was
  // entered again in the settings page).
  if (std::optional<std::string_view> sent = hotkey::key_the_program_sends(config.hotkey)) {
    log::warn(log::kConfig, "stored hotkey {} is {}, a key that Sayloom sends itself; migrating → Control+Space",
              dbg(config.hotkey), *sent);
    config.hotkey = kRepairedHotkey;
    (void)hotkey::parse_dictation_hotkey(config.hotkey);  // its push-to-talk key
    save_ignoring_errors(config, env, files);
  }
  // The selection hotkey is repaired to default_selection_hotkey, not to kRepairedHotkey.
  if (std::optional<std::string_view> sent = hotkey::key_the_program_sends(config.selection_hotkey)) {
    const std::string repaired = default_selection_hotkey();
    log::warn(log::kConfig, "stored selection hotkey {} is {}, a key that Sayloom sends itself; migrating → {}",
              dbg(config.selection_hotkey), *sent, repaired);
    config.selection_hotkey = repaired;
    save_ignoring_errors(config, env, files);
  }

  // Keeps translate_target_language equal to the first favourite; favourites ["de","fr"] with
  // target "en" return target "de", corrected in memory only unless an earlier step saved.
  if (!config.translate_languages.empty()) {
    if (config.translate_languages.front() != config.translate_target_language) {
      config.translate_target_language = config.translate_languages.front();
    }
  } else {
    config.translate_languages = {config.translate_target_language};
    save_ignoring_errors(config, env, files);
  }
  return config;
}

void remove_interrupted_writes(const platform::Environment& env, platform::Files& files) {
  // Each path is handled on its own, so a failure on config.json still lets history.json be
  // cleaned.
  for (const auto& path : {config_file_path(env, files), history_file_path(env, files)}) {
    if (auto removed = files.remove_atomic_leftovers(path); !removed.ok()) {
      log::warn(log::kConfig, "could not remove interrupted writes of {}: {}", dbg(path.string()),
                removed.error().message());
    }
  }
}

Result<void> save_config(const Config& config, const platform::Environment& env,
                         platform::Files& files) {
  auto text = config_to_pretty_json(config);
  // On a serialization failure nothing is written and the old file stays.
  if (!text.ok()) return std::move(text).error().context("serialize config");
  auto written = files.write_atomic(config_file_path(env, files), *text);
  if (!written.ok()) return std::move(written).error().context("write config");
  return {};
}

}  // namespace sayloom::config
