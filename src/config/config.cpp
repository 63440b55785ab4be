/*
 * Builds the default settings and defines the one JSON schema used both to read and to write
 * Config, whether from text, from the internal JSON value, from an nlohmann value, or from a
 * command's argument object. Because reading and writing share the schema, written key names
 * always match the names that are read back.
 */
#include "config/config.hpp"

#include "json/parse.hpp"
#include "json/write.hpp"

#ifndef SAYLOOM_WEBSITE_ORIGIN
#error "SAYLOOM_WEBSITE_ORIGIN must be defined by the build"
#endif

namespace sayloom::config {

// The origin is fixed at build time; the #error above stops a build that does not define it.
std::string_view builtin_backend_origin() { return SAYLOOM_WEBSITE_ORIGIN; }

std::string default_selection_hotkey() { return "Control+Alt+P"; }
std::string default_translate_target_language() { return "en"; }

Config default_config(const platform::Environment& env) {
  Config c;
  // The environment variable overrides the built-in origin only when it is set.
  c.backend_url = env.var("SAYLOOM_BACKEND_URL").value_or(std::string(builtin_backend_origin()));
  c.language = env.var("CLEANUP_LANGUAGE").value_or("en");
  c.hotkey = "Control+Space";
  c.preferred_mic = std::nullopt;
  c.preset = "balanced";
  c.remove_fillers = true;
  c.launch_at_login = false;
  c.has_completed_onboarding = false;
  c.send_diagnostics = true;
  c.translate_target_language = default_translate_target_language();
  // The default list holds exactly one language, the default target.
  c.translate_languages = {default_translate_target_language()};
  c.auto_language = false;
  c.selection_hotkey = default_selection_hotkey();
  c.selection_auto_popup = true;
  return c;
}

const json::RecordSchema<Config>& config_schema() {
  using json::field;
  using json::when_absent;
  // The schema is a function-local static, built once on the first call and shared afterwards.
  static const json::RecordSchema<Config> schema(
      "Config",
      {
          field("backend_url", &Config::backend_url),
          field("language", &Config::language),
          field("hotkey", &Config::hotkey),
          field("preferred_mic", &Config::preferred_mic),
          field("preset", &Config::preset),
          field("remove_fillers", &Config::remove_fillers),
          field("launch_at_login", &Config::launch_at_login),
          field("has_completed_onboarding", &Config::has_completed_onboarding, when_absent(false)),
          field("send_diagnostics", &Config::send_diagnostics, when_absent(true)),
          field("translate_target_language", &Config::translate_target_language,
                when_absent(default_translate_target_language())),
          field("translate_languages", &Config::translate_languages,
                when_absent(std::vector<std::string>{})),
          field("auto_language", &Config::auto_language, when_absent(false)),
          field("selection_hotkey", &Config::selection_hotkey,
                when_absent(default_selection_hotkey())),
          field("selection_auto_popup", &Config::selection_auto_popup, when_absent(true)),
      });
  return schema;
}

Result<Config> config_from_json(std::string_view text) { return config_schema().read_text(text); }

Result<Config> config_from_value(const json::Value& value) { return config_schema().read(value); }

Result<Config> config_from_value(const nlohmann::json& value) {
  // The nlohmann value is first converted to the internal JSON value; a conversion failure is
  // returned as it is.
  auto converted = json::from_nlohmann(value);
  if (!converted.ok()) return std::move(converted).error();
  return config_schema().read(*converted);
}

Result<Config> config_from_command_arg(const nlohmann::json& args) {
  if (args.is_object()) {
    auto it = args.find(kNewConfigArg);
    if (it != args.end()) return config_from_value(*it);
  }
  // A non-object argument and an object without the key both give this same message.
  return Error::format("command cmd_set_config missing required key {}", kNewConfigArg);
}

nlohmann::ordered_json config_to_value(const Config& config) {
  return config_schema().write(config);
}

Result<std::string> config_to_json(const Config& config) {
  // Compact and pretty output come from the same value, so they differ only in whitespace.
  return json::to_compact(config_to_value(config));
}

Result<std::string> config_to_pretty_json(const Config& config) {
  return json::to_pretty(config_to_value(config));
}

}  // namespace sayloom::config
