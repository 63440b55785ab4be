// The JSON forms of Config: defaults, pretty and compact bytes, the reader.
#include <gtest/gtest.h>

#include <string>

#include "config/config.hpp"
#include "core/case_name.hpp"
#include "platform/fake/posix/fake_env.hpp"

namespace sayloom::config {
namespace {

using platform::fake::FakeEnvironment;

// Exact pretty text of the defaults: two-space indent, fixed key order, each array element on its
// own line at four spaces, and no trailing newline. The URL is inserted without escaping, so it
// must need none.
std::string expected_default_pretty(std::string_view backend_url) {
  return "{\n"
         "  \"backend_url\": \"" +
         std::string(backend_url) +
         "\",\n"
         "  \"language\": \"en\",\n"
         "  \"hotkey\": \"Control+Space\",\n"
         "  \"preferred_mic\": null,\n"
         "  \"preset\": \"balanced\",\n"
         "  \"remove_fillers\": true,\n"
         "  \"launch_at_login\": false,\n"
         "  \"has_completed_onboarding\": false,\n"
         "  \"send_diagnostics\": true,\n"
         "  \"translate_target_language\": \"en\",\n"
         "  \"translate_languages\": [\n"
         "    \"en\"\n"
         "  ],\n"
         "  \"auto_language\": false,\n"
         "  \"selection_hotkey\": \"Control+Alt+P\",\n"
         "  \"selection_auto_popup\": true\n"
         "}";
}

// With an empty environment, every field takes its built-in value.
TEST(DefaultConfig, BuiltInValues) {
  FakeEnvironment env;
  Config c = default_config(env);
  EXPECT_EQ(c.backend_url, builtin_backend_origin());
  EXPECT_EQ(c.language, "en");
  EXPECT_EQ(c.hotkey, "Control+Space");
  EXPECT_EQ(c.preferred_mic, std::nullopt);
  EXPECT_EQ(c.preset, "balanced");
  EXPECT_TRUE(c.remove_fillers);
  EXPECT_FALSE(c.launch_at_login);
  EXPECT_FALSE(c.has_completed_onboarding);
  EXPECT_TRUE(c.send_diagnostics);
  EXPECT_EQ(c.translate_target_language, "en");
  EXPECT_EQ(c.translate_languages, std::vector<std::string>{"en"});
  EXPECT_FALSE(c.auto_language);
  EXPECT_EQ(c.selection_hotkey, "Control+Alt+P");
  EXPECT_TRUE(c.selection_auto_popup);
  EXPECT_EQ(default_selection_hotkey(), "Control+Alt+P");
  EXPECT_EQ(default_translate_target_language(), "en");
}

TEST(DefaultConfig, BuiltInOriginIsABareHttpsOrigin) {
  const std::string origin(builtin_backend_origin());
  EXPECT_EQ(origin.rfind("https://", 0), 0u) << origin;
  EXPECT_NE(origin.back(), '/');
  EXPECT_EQ(origin.find('/', 8), std::string::npos) << "no path";
}

// One environment case: the value given to both variables, or nullopt to leave both unset, and
// whether default_config should take it.
struct EnvCase {
  const char* name;
  std::optional<std::string> value;  // nullopt: variable absent
  bool gives_value;                  // else the built-in value
};
// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class EnvironmentOverrides : public testing::TestWithParam<EnvCase> {};

// The same value goes into both variables, so both must be taken or both ignored.
TEST_P(EnvironmentOverrides, BackendUrlAndLanguage) {
  const auto& c = GetParam();
  FakeEnvironment env;
  if (c.value) {
    env.set("SAYLOOM_BACKEND_URL", *c.value);
    env.set("CLEANUP_LANGUAGE", *c.value);
  }
  Config config = default_config(env);
  if (c.gives_value) {
    EXPECT_EQ(config.backend_url, *c.value);
    EXPECT_EQ(config.language, *c.value);
  } else {
    EXPECT_EQ(config.backend_url, builtin_backend_origin());
    EXPECT_EQ(config.language, "en");
  }
}

// Absent variables give the built-in values and an empty value counts as set. A non-ASCII value is
// taken, while an invalid byte or a lone_surrogate sequence falls back to the built-in values.
INSTANTIATE_TEST_SUITE_P(Cases, EnvironmentOverrides,
                         testing::Values(EnvCase{"absent", std::nullopt, false},
                                         EnvCase{"set", std::string("http://127.0.0.1:8080"), true},
                                         EnvCase{"empty", std::string(), true},
                                         EnvCase{"non_ascii", std::string("d\xC3\xA9"), true},
                                         EnvCase{"invalid_utf8", std::string("http://\xFF"), false},
                                         EnvCase{"lone_surrogate", std::string("\xED\xA0\x80"),
                                                 false}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Nothing is cached: changing the environment between calls changes the result.
TEST(DefaultConfig, ReadsTheEnvironmentOnEveryCall) {
  FakeEnvironment env;
  env.set("CLEANUP_LANGUAGE", "de");
  EXPECT_EQ(default_config(env).language, "de");
  env.unset("CLEANUP_LANGUAGE");
  EXPECT_EQ(default_config(env).language, "en");
}

TEST(ConfigJson, PrettyFormOfTheDefaults) {
  FakeEnvironment env;
  auto text = config_to_pretty_json(default_config(env));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, expected_default_pretty(builtin_backend_origin()));
}

// Every field differs from its default. The hotkey holds a quote and a backslash, preferred_mic
// holds non-ASCII bytes, a slash and a newline, and favourites are empty, so the writers' escaping
// and empty-array cases are all exercised.
Config sample() {
  Config c;
  c.backend_url = "http://h/x/";
  c.language = "de";
  c.hotkey = "Control+Alt+\"\\";
  c.preferred_mic = "Mic \xC3\xA9/1\n";
  c.preset = "quality";
  c.remove_fillers = false;
  c.launch_at_login = true;
  c.has_completed_onboarding = true;
  c.send_diagnostics = false;
  c.translate_target_language = "fr";
  c.translate_languages = {};
  c.auto_language = true;
  c.selection_hotkey = "Shift+F1";
  c.selection_auto_popup = false;
  return c;
}

// The quote and backslash are escaped, the newline is written as \n, the slash and the non-ASCII
// bytes are written as they are, and an empty array stays "[]" on one line.
TEST(ConfigJson, PrettyFormWithEveryKindOfValue) {
  Config c = sample();
  auto text = config_to_pretty_json(c);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "{\n"
            "  \"backend_url\": \"http://h/x/\",\n"
            "  \"language\": \"de\",\n"
            "  \"hotkey\": \"Control+Alt+\\\"\\\\\",\n"
            "  \"preferred_mic\": \"Mic \xC3\xA9/1\\n\",\n"
            "  \"preset\": \"quality\",\n"
            "  \"remove_fillers\": false,\n"
            "  \"launch_at_login\": true,\n"
            "  \"has_completed_onboarding\": true,\n"
            "  \"send_diagnostics\": false,\n"
            "  \"translate_target_language\": \"fr\",\n"
            "  \"translate_languages\": [],\n"
            "  \"auto_language\": true,\n"
            "  \"selection_hotkey\": \"Shift+F1\",\n"
            "  \"selection_auto_popup\": false\n"
            "}");
  // A non-empty array puts each element on its own line at four spaces, with the closing bracket
  // at two.
  c.translate_languages = {"de", "fr"};
  text = config_to_pretty_json(c);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("  \"translate_languages\": [\n    \"de\",\n    \"fr\"\n  ],\n"),
            std::string::npos)
      << *text;
}

// The compact form uses the same key order and escapes, with no spaces or newlines.
TEST(ConfigJson, CompactForm) {
  auto text = config_to_json(sample());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(
      *text,
      "{\"backend_url\":\"http://h/x/\",\"language\":\"de\",\"hotkey\":\"Control+Alt+\\\"\\\\\","
      "\"preferred_mic\":\"Mic \xC3\xA9/1\\n\",\"preset\":\"quality\",\"remove_fillers\":false,"
      "\"launch_at_login\":true,\"has_completed_onboarding\":true,\"send_diagnostics\":false,"
      "\"translate_target_language\":\"fr\",\"translate_languages\":[],\"auto_language\":true,"
      "\"selection_hotkey\":\"Shift+F1\",\"selection_auto_popup\":false}");
}

// Pretty text is read back with config_from_json, and compact text is parsed by nlohmann and read
// with config_from_value; both must give an equal Config.
TEST(ConfigJson, WritersRoundTripThroughTheReaders) {
  FakeEnvironment env;
  for (const Config& c : {sample(), default_config(env)}) {
    auto pretty = config_to_pretty_json(c);
    ASSERT_TRUE(pretty.ok());
    auto back = config_from_json(*pretty);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, c);
    auto compact = config_to_json(c);
    ASSERT_TRUE(compact.ok());
    auto value = config_from_value(nlohmann::json::parse(*compact));
    ASSERT_TRUE(value.ok()) << value.error().message();
    EXPECT_EQ(*value, c);
  }
}

// Both writers reject text that is not valid UTF-8 instead of emitting it.
TEST(ConfigJson, TextThatIsNotUtf8CannotBeWritten) {
  Config c = sample();
  c.preferred_mic = "bad \xFF";
  EXPECT_FALSE(config_to_pretty_json(c).ok());
  EXPECT_FALSE(config_to_json(c).ok());
}

// Only the six required keys. The reader's values for the rest differ from default_config:
// translate_languages becomes empty rather than {"en"}.
constexpr const char* kRequiredOnly =
    R"({"backend_url": "u", "language": "l", "hotkey": "h", "preset": "p",
        "remove_fillers": false, "launch_at_login": true})";

// Absent optional keys take the reader's absence values, as listed here.
TEST(ConfigReader, RequiredKeysOnlyTakeTheValuesForAbsence) {
  auto r = config_from_json(kRequiredOnly);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->backend_url, "u");
  EXPECT_EQ(r->language, "l");
  EXPECT_EQ(r->hotkey, "h");
  EXPECT_EQ(r->preferred_mic, std::nullopt);
  EXPECT_EQ(r->preset, "p");
  EXPECT_FALSE(r->remove_fillers);
  EXPECT_TRUE(r->launch_at_login);
  EXPECT_FALSE(r->has_completed_onboarding);
  EXPECT_TRUE(r->send_diagnostics);
  EXPECT_EQ(r->translate_target_language, "en");
  EXPECT_TRUE(r->translate_languages.empty());
  EXPECT_FALSE(r->auto_language);
  EXPECT_EQ(r->selection_hotkey, "Control+Alt+P");
  EXPECT_TRUE(r->selection_auto_popup);
}

// The positional array form needs at least the first seven values and at most fourteen; later
// fields missing take the absence values.
TEST(ConfigReader, ArrayOfSevenValues) {
  auto r = config_from_json(R"(["u", "l", "h", "mic", "p", true, false])");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->preferred_mic, "mic");
  EXPECT_EQ(r->translate_target_language, "en");
  EXPECT_TRUE(r->translate_languages.empty());
  EXPECT_EQ(r->selection_hotkey, "Control+Alt+P");

  auto full = config_from_json(
      R"(["u", "l", "h", null, "p", true, false, true, false, "de", ["de"], true, "F2", false])");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->selection_hotkey, "F2");
  EXPECT_FALSE(full->selection_auto_popup);
}

struct ReaderCase {
  std::string text;
  std::string message;
};

class ConfigReaderMessages : public testing::TestWithParam<ReaderCase> {};

// Each text must fail with the same message from the text reader and, where possible, from the
// value reader.
TEST_P(ConfigReaderMessages, FromTextAndFromValue) {
  const auto& c = GetParam();
  auto r = config_from_json(c.text);
  ASSERT_FALSE(r.ok()) << c.text;
  EXPECT_EQ(r.error().message(), c.message) << c.text;
  // The same value handed in already parsed (as cmd_set_config gets it);
  // a parsed nlohmann value cannot hold a key twice.
  auto parsed = nlohmann::json::parse(c.text, nullptr, false);
  // Skipped when nlohmann rejects the text (parse without exceptions returns a discarded value) or
  // for duplicate-key cases, which only the text reader can see.
  if (!parsed.is_discarded() && c.message.rfind("duplicate field", 0) != 0) {
    auto v = config_from_value(parsed);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().message(), c.message) << c.text;
  }
}

// Drops the closing brace of kRequiredOnly and appends the extra members before closing again;
// extra takes no leading comma. with(R"("x": 1)") gives ... "launch_at_login": true, "x": 1}.
std::string with(const std::string& extra) {
  std::string base = kRequiredOnly;
  base.pop_back();
  return base + ", " + extra + "}";
}

// Messages follow fixed patterns: missing field names the first key absent in field order, invalid
// type names what was found and what was expected, and arrays shorter than fourteen say "with 14
// elements" while longer ones say "fewer elements in array".
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReaderMessages,
    testing::Values(
        ReaderCase{"{}", "missing field `backend_url`"},
        ReaderCase{R"({"backend_url": "u", "language": "l", "hotkey": "h", "preset": "p",
                       "remove_fillers": true})",
                   "missing field `launch_at_login`"},
        ReaderCase{"null", "invalid type: null, expected struct Config"},
        ReaderCase{"\"x\"", "invalid type: string \"x\", expected struct Config"},
        ReaderCase{"7", "invalid type: integer `7`, expected struct Config"},
        ReaderCase{with(R"("has_completed_onboarding": null)"),
                   "invalid type: null, expected a boolean"},
        ReaderCase{with(R"("send_diagnostics": "yes")"),
                   "invalid type: string \"yes\", expected a boolean"},
        ReaderCase{with(R"("translate_languages": "en")"),
                   "invalid type: string \"en\", expected a sequence"},
        ReaderCase{with(R"("translate_languages": [1])"),
                   "invalid type: integer `1`, expected a string"},
        ReaderCase{with(R"("translate_target_language": null)"),
                   "invalid type: null, expected a string"},
        ReaderCase{with(R"("selection_hotkey": 2.5)"),
                   "invalid type: floating point `2.5`, expected a string"},
        ReaderCase{with(R"("preferred_mic": true)"),
                   "invalid type: boolean `true`, expected a string"},
        ReaderCase{with(R"("preferred_mic": {})"), "invalid type: map, expected a string"},
        ReaderCase{with(R"("preferred_mic": [])"), "invalid type: sequence, expected a string"},
        ReaderCase{R"({"backend_url": "u", "backend_url": "v"})", "duplicate field `backend_url`"},
        ReaderCase{R"(["u", "l", "h", null, "p", true])",
                   "invalid length 6, expected struct Config with 14 elements"},
        ReaderCase{"[]", "invalid length 0, expected struct Config with 14 elements"},
        ReaderCase{R"(["u", "l", "h", null, "p", true, false, true, false, "de", ["de"], true,
                       "F2", false, 1])",
                   "invalid length 15, expected fewer elements in array"}),
    test::named_by(&ReaderCase::message));

// Whitespace around the object is allowed, but leading bytes, trailing text and truncation are
// rejected.
TEST(ConfigReader, TextOnlyRules) {
  const std::string good = kRequiredOnly;
  EXPECT_TRUE(config_from_json(" \r\n\t" + good + "\n").ok());
  EXPECT_FALSE(config_from_json("\xEF\xBB\xBF" + good).ok());
  EXPECT_FALSE(config_from_json(good + " x").ok());
  EXPECT_FALSE(config_from_json(good.substr(0, good.size() / 2)).ok());
  auto dup = config_from_json(with(R"("auto_language": true, "auto_language": false)"));
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "duplicate field `auto_language`");
  // Unknown keys, even repeated, are skipped.
  EXPECT_TRUE(config_from_json(with(R"("theme": {"a": [1]}, "theme": 2)")).ok());
  // Keys are matched with their letter case.
  auto upper = config_from_json(R"({"Backend_url": "u"})");
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().message(), "missing field `backend_url`");
}

// config_from_command_arg reads the newConfig member, ignores other members, and applies none of
// load_config's repairs.
TEST(ConfigReader, CommandArgument) {
  auto missing = config_from_command_arg(nlohmann::json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "command cmd_set_config missing required key newConfig");

  auto null_value = config_from_command_arg(nlohmann::json{{"newConfig", nullptr}});
  ASSERT_FALSE(null_value.ok());
  EXPECT_EQ(null_value.error().message(), "invalid type: null, expected struct Config");

  auto lacking = config_from_command_arg(nlohmann::json{{"newConfig", {{"backend_url", "u"}}}});
  ASSERT_FALSE(lacking.ok());
  EXPECT_EQ(lacking.error().message(), "missing field `language`");

  auto good = config_from_command_arg(
      nlohmann::json{{"newConfig", nlohmann::json::parse(kRequiredOnly)}, {"other", 1}});
  ASSERT_TRUE(good.ok()) << good.error().message();
  EXPECT_EQ(good->backend_url, "u");
  EXPECT_TRUE(good->translate_languages.empty()) << "the reader's default, unrepaired";
}

// Extreme input must end in an error or success, never a crash.
TEST(ConfigReader, HostileInputNeverCrashes) {
  std::string deep(100000, '[');
  EXPECT_FALSE(config_from_json(deep).ok());
  EXPECT_FALSE(config_from_json(std::string("\x00\x01\x02\xFF\xFE", 5)).ok());
  // A 5 MB value under an unknown key is skipped and the record still reads.
  std::string huge = with("\"big\": \"" + std::string(5'000'000, 'x') + "\"");
  EXPECT_TRUE(config_from_json(huge).ok());
  // 100000 unknown keys come before a wrongly typed backend_url; the type error reported shows
  // that the reader walks past all of them.
  std::string many_keys = "{";
  for (int i = 0; i < 100000; ++i) many_keys += "\"k" + std::to_string(i) + "\":0,";
  many_keys += "\"backend_url\": 1}";
  auto r = config_from_json(many_keys);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace sayloom::config
