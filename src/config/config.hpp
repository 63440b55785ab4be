// The settings record `Config`, its defaults and its JSON forms.
//
// Field order is the key order of every JSON form. Readers follow the record
// rules of json/record.hpp; keys that may be absent take these values:
// preferred_mic none, has_completed_onboarding false, send_diagnostics true,
// translate_target_language "en", translate_languages [], auto_language
// false, selection_hotkey "Control+Alt+P", selection_auto_popup true. The
// other six keys are required.
//
// Threads: pure functions (default_config reads the environment through the
// seam), any thread, no locks. A Config is a plain value; the live copy sits
// behind the config lock of AppState.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "platform/env.hpp"

namespace sayloom::config {

struct Config {
  std::string backend_url;                   // base of every backend request
  std::string language;                      // spoken language code ("en", ..., "auto")
  std::string hotkey;                        // dictation hotkey text
  std::optional<std::string> preferred_mic;  // input device name; none = system default
  std::string preset;                        // "fast", "balanced" or "quality"
  bool remove_fillers = true;                // stored and carried through only
  bool launch_at_login = false;
  bool has_completed_onboarding = false;
  bool send_diagnostics = true;           // telemetry allowed
  std::string translate_target_language;  // equal to translate_languages[0] after loading
  std::vector<std::string> translate_languages;
  bool auto_language = false;
  std::string selection_hotkey;
  bool selection_auto_popup = true;

  friend bool operator==(const Config&, const Config&) = default;
};

// The https origin of the maker's website, without path or trailing "/"
// (a build setting: SAYLOOM_WEBSITE_ORIGIN).
std::string_view builtin_backend_origin();

// The defaults. SAYLOOM_BACKEND_URL and CLEANUP_LANGUAGE, when present with
// a valid Unicode value (an empty one included), replace the built-in
// backend origin and "en"; they are read afresh on every call.
Config default_config(const platform::Environment& env);
std::string default_selection_hotkey();           // "Control+Alt+P"
std::string default_translate_target_language();  // "en"

// The field list behind every JSON form of Config.
const json::RecordSchema<Config>& config_schema();

// Reads a Config from JSON text: one value, only JSON white space around it.
Result<Config> config_from_json(std::string_view text);
// Reads a Config from a parsed value (the newConfig argument of cmd_set_config).
Result<Config> config_from_value(const json::Value& value);
Result<Config> config_from_value(const nlohmann::json& value);

// The argument key of cmd_set_config.
inline constexpr std::string_view kNewConfigArg = "newConfig";
// Reads newConfig from the command's JSON arguments. The error message is the
// reason that the dispatcher puts into the framework's invalid-argument
// error: "command cmd_set_config missing required key newConfig" when the
// key is absent, else the reader's message.
Result<Config> config_from_command_arg(const nlohmann::json& args);

// The record as a JSON object, keys in field order.
nlohmann::ordered_json config_to_value(const Config& config);
// The compact form (reply of cmd_get_config).
Result<std::string> config_to_json(const Config& config);
// The pretty form of config.json (no final line feed).
Result<std::string> config_to_pretty_json(const Config& config);

}  // namespace sayloom::config
