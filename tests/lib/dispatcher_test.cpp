/*
 * Tests how page commands are dispatched. Names must match the command table exactly, and an
 * unknown name or an unbuilt one replies "command <name> not found". Inline commands settle before
 * invoke returns, while task commands run as coroutines on the runtime and reply when they finish.
 * A table of test commands, routed through dispatch_command, checks the argument rules: required
 * and optional text, type errors, ignored extra keys, keys repeated in the argument text, and the
 * replied message of a failing command. A fake clock decides the order in which task replies
 * arrive.
 */
#include "lib/commands.hpp"
#include "lib/setup.hpp"

#include "lib_fixture.hpp"
#include "runtime/runtime.hpp"
#include "tray/windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace sayloom::lib {
namespace {

using sayloom::test_support::LibFixture;
using Json = nlohmann::json;

// Invokes a command and blocks until its reply settles, returning the (ok, value) pair.
std::pair<bool, Reply> call(LibFixture& f, std::string command, Json args = Json::object()) {
  return f.app.invoke(std::move(command), std::move(args))->wait();
}

TEST(Dispatcher, KnowsTheTwentyThreeNamesAndOnlyBuiltOnesAreInTheTable) {
  // The set drops duplicates, so a size of 23 also shows that the names are all distinct.
  std::set<std::string_view> names(all_command_names().begin(), all_command_names().end());
  EXPECT_EQ(names.size(), 23u);
  for (const auto& entry : command_table()) {
    EXPECT_TRUE(names.contains(entry.name)) << entry.name;
    // Each entry must set exactly one of run_inline and run_task.
    EXPECT_NE(entry.run_inline == nullptr, entry.run_task == nullptr) << entry.name;
  }
  // These four commands must be built and must run inline.
  for (auto name : {"cmd_quit", "cmd_app_version", "cmd_get_history", "cmd_clear_history"}) {
    ASSERT_NE(find_command(name), nullptr) << name;
    EXPECT_NE(find_command(name)->run_inline, nullptr) << name << " runs inline";
  }
}

TEST(Dispatcher, NamesThatAreNotCommandsAreRejectedAsNotFound) {
  LibFixture f;
  // Matching is exact. A change of case, surrounding spaces, a prefix, a longer name or an empty
  // name all miss, and the reply repeats the name as it was given.
  for (std::string name : {"cmd_App_Version", "cmd_app_version ", " cmd_app_version", "cmd_app", "CMD_QUIT", "",
                           "cmd_app_version_and_more_text_after_it"}) {
    SCOPED_TRACE(name);
    auto [ok, value] = call(f, name);
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, Reply("command " + name + " not found"));
  }
  // A rejected name must not lead to an exit request.
  EXPECT_TRUE(f.app.exit_requests().empty());
}

TEST(Dispatcher, CommandsWhoseBodiesAreNotBuiltRejectAsNotFound) {
  LibFixture f;
  for (auto name : all_command_names()) {
    // Only names that are listed but have no table entry are checked. A valid accelerator is
    // passed so the rejection cannot come from a missing argument.
    if (find_command(name) != nullptr) continue;
    auto [ok, value] = call(f, std::string(name), Json{{"accelerator", "Control+Space"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, Reply("command " + std::string(name) + " not found"));
  }
}

TEST(Dispatcher, AppVersionRepliesTheVersionInline) {
  LibFixture f;
  auto reply = f.app.invoke("cmd_app_version", Json{{"ignored", 1}});
  // The reply is already settled before wait, which shows the command ran inline.
  ASSERT_TRUE(reply->settled());  // before invoke returned: inline
  EXPECT_EQ(reply->wait(), std::make_pair(true, Reply("0.2.29")));
}

TEST(Dispatcher, QuitAsksForExitCodeZeroAndRepliesNull) {
  LibFixture f;
  // Opens a settings window first, so quit is called while a window is open. The exit request must
  // carry code 0.
  ASSERT_TRUE(tray::show_settings_window(f.app).ok());
  EXPECT_EQ(call(f, "cmd_quit"), std::make_pair(true, Reply(nullptr)));
  EXPECT_THAT(f.app.exit_requests(), ::testing::ElementsAre(std::optional<int>(0)));
}

TEST(Dispatcher, HistoryCommandsReadAndDeleteHistoryJson) {
  LibFixture f;
  // A missing history file reads as an empty array.
  EXPECT_EQ(call(f, "cmd_get_history"), std::make_pair(true, Reply::array()));
  f.files.put("/cfg/Sayloom/history.json",
              R"([{"translated":false,"id":"h-1","date":"2026-01-02T03:04:05Z","raw_text":"a","final_text":"A",)"
              R"("word_count":1}])");
  auto [ok, value] = call(f, "cmd_get_history");
  ASSERT_TRUE(ok);
  // Records keep their declaration order in the reply.
  EXPECT_EQ(value.dump(),
            R"([{"id":"h-1","date":"2026-01-02T03:04:05Z","raw_text":"a","final_text":"A","word_count":1,)"
            R"("translated":false}])");
  // Clearing deletes the file. A second clear on the missing file still replies null, and the
  // history then reads empty again.
  EXPECT_EQ(call(f, "cmd_clear_history"), std::make_pair(true, Reply(nullptr)));
  EXPECT_FALSE(f.files.exists("/cfg/Sayloom/history.json"));
  EXPECT_EQ(call(f, "cmd_clear_history"), std::make_pair(true, Reply(nullptr)));
  EXPECT_EQ(call(f, "cmd_get_history"), std::make_pair(true, Reply::array()));
}

// ---- task commands and argument rules, over a table of test commands ----

rt::Task<Result<Reply>> echo_required(CommandContext ctx) {
  // required_text returns an error result when the key is missing or not a string, and that error
  // becomes the command's result.
  auto accelerator = ctx.required_text("accelerator");
  if (!accelerator.ok()) co_return std::move(accelerator).error();
  co_return Reply(*accelerator);
}

rt::Task<Result<Reply>> echo_optional(CommandContext ctx) {
  // The outer result fails on a wrong type. The inner optional is empty when the key is absent or
  // null, and an empty string stays a value.
  auto target = ctx.optional_text("target");
  if (!target.ok()) co_return std::move(target).error();
  co_return *target ? Reply(**target) : Reply(nullptr);
}

rt::Task<Result<Reply>> slow(CommandContext ctx) {
  // Sleeps on the runtime clock, which the fixture's fake clock controls.
  co_await ctx.app->runtime().clock().sleep(std::chrono::milliseconds(100));
  co_return Reply("slow");
}

rt::Task<Result<Reply>> fast(CommandContext ctx) {
  co_await ctx.app->runtime().clock().sleep(std::chrono::milliseconds(50));
  co_return Reply("fast");
}

rt::Task<Result<Reply>> failing(CommandContext) {
  // The error is built with two context layers. The reply carries only the last-added message,
  // "could not save".
  co_return Error("write config").context("save settings").context("could not save");
}

// Test commands registered through task_command, so every entry here runs as a task.
constexpr CommandEntry kTestTable[] = {
    task_command("cmd_required", echo_required), task_command("cmd_optional", echo_optional),
    task_command("cmd_slow", slow),              task_command("cmd_fast", fast),
    task_command("cmd_failing", failing),
};

// Linear lookup by name, used to route test names away from the real handler.
bool find_in_test_table(std::string_view name) {
  for (const auto& entry : kTestTable) {
    if (entry.name == name) return true;
  }
  return false;
}

struct TestTableFixture : LibFixture {
  TestTableFixture() {
    // Route the fake's page calls through the test table.
    handler = [this](platform::App& a, platform::Invocation& inv) {
      // Sends the fake shell's page calls to dispatch_command with the test table in place of the
      // real one.
      return dispatch_command(kTestTable, a, inv, services);
    };
  }
  // Builds an Invocation from the "settings" window with arguments already in JSON. The reply
  // callback settles the returned pending reply, and this returns before a task command has
  // finished.
  std::shared_ptr<platform::fake::PendingReply> invoke(std::string command, Json args) {
    auto pending = std::make_shared<platform::fake::PendingReply>();
    platform::Invocation inv{std::move(command), std::move(args), "settings",
                             platform::InvokeReply([pending](bool ok, Reply v) { pending->settle(ok, std::move(v)); })};
    platform::dispatch_invocation(handler, app, std::move(inv));
    return pending;
  }
  // As the shell reads a page's message: the arguments from JSON text, with
  // the keys that it gives twice.
  std::shared_ptr<platform::fake::PendingReply> invoke_text(std::string command, std::string_view args) {
    // Parses the text and records the key paths given twice. The Invocation carries them so the
    // dispatcher can refuse an argument whose keys repeat.
    auto parsed = platform::parse_noting_repeats(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    auto pending = std::make_shared<platform::fake::PendingReply>();
    // If parsing fails, the arguments are null and there are no repeats. The EXPECT above reports
    // the failure.
    platform::Invocation inv{std::move(command), parsed ? parsed->value : Json(), "settings",
                             platform::InvokeReply([pending](bool ok, Reply v) { pending->settle(ok, std::move(v)); }),
                             parsed ? parsed->repeated : std::vector<platform::KeyPath>()};
    platform::dispatch_invocation(handler, app, std::move(inv));
    return pending;
  }
  platform::InvokeHandler handler;
};

TEST(Dispatcher, ArgumentRulesForTaskCommands) {
  struct Case {
    std::string command;
    Json args;
    bool ok;
    Reply value;
  };
  // Errors read "invalid args `key` for command `name`: detail". An extra key is ignored, and
  // arguments that are not an object are read as having no keys, so cmd_optional replies null.
  const Case cases[] = {
      {"cmd_required", Json::object(), false,
       "invalid args `accelerator` for command `cmd_required`: command cmd_required missing required key "
       "accelerator"},
      {"cmd_required", Json{{"accelerator", 5}}, false,
       "invalid args `accelerator` for command `cmd_required`: invalid type: integer `5`, expected a string"},
      {"cmd_required", Json{{"accelerator", nullptr}}, false,
       "invalid args `accelerator` for command `cmd_required`: invalid type: null, expected a string"},
      {"cmd_required", Json{{"accelerator", "Alt+P"}, {"extra", true}}, true, "Alt+P"},
      {"cmd_optional", Json::object(), true, nullptr},
      {"cmd_optional", Json{{"target", nullptr}}, true, nullptr},
      {"cmd_optional", Json{{"target", ""}}, true, ""},
      {"cmd_optional", Json{{"target", "de"}}, true, "de"},
      {"cmd_optional", Json{{"target", Json::array()}}, false,
       "invalid args `target` for command `cmd_optional`: invalid type: sequence, expected a string"},
      {"cmd_optional", Json("not an object"), true, nullptr},
      {"cmd_failing", Json::object(), false, "could not save"},  // the outermost message only
  };
  TestTableFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto [ok, value] = f.invoke(c.command, c.args)->wait();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(value, c.value);
  }
}

// A key given twice in the arguments is an argument that cannot be taken,
// whatever the depth; keys of arguments that the command does not take are
// ignored, repeated or not.
TEST(Dispatcher, AKeyGivenTwiceInAnArgumentIsAnInvalidArgument) {
  struct Case {
    std::string command;
    std::string args;
    bool ok;
    Reply value;
  };
  // A complete settings record with preset "fast", shared by the cmd_set_config cases.
  const std::string full = R"("backend_url":"https://backend.invalid","language":"en","hotkey":"Control+Space",)"
                           R"("preset":"fast","remove_fillers":true,"launch_at_login":false,"has_completed_onboarding":true)";
  const std::string set_config_dup = "invalid args `newConfig` for command `cmd_set_config`: duplicate field `preset`";
  // A repeat counts only inside an argument the command reads. "extra" and "other" may repeat, but
  // inside newConfig a repeat at any depth is refused, even in a skipped member, inside a list, or
  // with equal values. cmd_app_version reads no arguments, so it ignores repeats.
  const std::vector<Case> cases = {
      {"cmd_required", R"({"accelerator":"F8","accelerator":"F9"})", false,
       "invalid args `accelerator` for command `cmd_required`: duplicate field `accelerator`"},
      {"cmd_required", R"({"accelerator":"F8","extra":1,"extra":2})", true, "F8"},
      {"cmd_optional", R"({"target":"de","target":null})", false,
       "invalid args `target` for command `cmd_optional`: duplicate field `target`"},
      {"cmd_optional", R"({"target":"de","other":{"a":1,"a":2}})", true, "de"},
      {"cmd_set_config", "{\"newConfig\":{" + full + R"(},"other":1,"other":2})", true, nullptr},
      {"cmd_set_config", "{\"newConfig\":{" + full + R"(,"preset":"quality"}})", false, set_config_dup},
      {"cmd_set_config", "{\"newConfig\":{\"preset\":\"quality\"," + full + "}}", false, set_config_dup},
      // Inside a member that the record skips, and in a list.
      {"cmd_set_config", "{\"newConfig\":{" + full + R"(,"unknown":{"x":1,"x":2}}})", false,
       "invalid args `newConfig` for command `cmd_set_config`: duplicate field `x`"},
      {"cmd_set_config", "{\"newConfig\":{" + full + R"(,"translate_languages":[{"a":1,"a":1}]}})", false,
       "invalid args `newConfig` for command `cmd_set_config`: duplicate field `a`"},
      {"cmd_set_config", "{\"newConfig\":{" + full + "},\"newConfig\":{" + full + "}}", false,
       "invalid args `newConfig` for command `cmd_set_config`: duplicate field `newConfig`"},
      {"cmd_app_version", R"({"x":1,"x":2})", true, "0.2.29"},
  };
  TestTableFixture f;
  // Sets up the app from saved settings so cmd_set_config and cmd_get_config can run.
  f.files.put(test_support::kConfigPath, test_support::config_json(true, false));
  ASSERT_TRUE(setup_app(f.app, f.services, default_setup_hooks()).ok());
  // Replaces the fixture's handler: test-table names go to dispatch_command and every other name
  // goes to the real invoke_handler. f is captured by reference.
  f.handler = [&f](platform::App& a, platform::Invocation& inv) {
    return find_in_test_table(inv.command) ? dispatch_command(kTestTable, a, inv, f.services)
                                           : invoke_handler(a, inv, f.services);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    auto [ok, value] = f.invoke_text(c.command, c.args)->wait();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(value, c.value);
  }
  // The refused record changed nothing: the live settings are the last
  // accepted ones (preset "fast"), not the repeated key's last value.
  auto [ok, config] = f.invoke_text("cmd_get_config", "{}")->wait();
  ASSERT_TRUE(ok);
  EXPECT_EQ(config["preset"], "fast");
}

TEST(Dispatcher, TaskRepliesComeBackInTheOrderTheyFinish) {
  TestTableFixture f;
  // Both commands are started before the clock moves.
  auto first = f.invoke("cmd_slow", Json::object());
  auto second = f.invoke("cmd_fast", Json::object());
  EXPECT_FALSE(first->settled());  // tasks: the dispatcher returned before they ran
  // Waits until both tasks are asleep, so each advance wakes the right one.
  ASSERT_TRUE(f.clock->wait_for_sleepers(2));
  // After 50 ms only cmd_fast's sleep has ended, and cmd_slow needs 50 ms more.
  f.clock->advance(std::chrono::milliseconds(50));
  EXPECT_EQ(second->wait(), std::make_pair(true, Reply("fast")));
  EXPECT_FALSE(first->settled());
  f.clock->advance(std::chrono::milliseconds(50));
  EXPECT_EQ(first->wait(), std::make_pair(true, Reply("slow")));
}

}  // namespace
}  // namespace sayloom::lib
