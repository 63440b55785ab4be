// The command dispatcher: page calls by name, routed to their bodies.
//
// Each command is one entry of the table in command_table.cpp:
//   - inline commands run to the end on the main thread inside the
//     dispatcher and reply before it returns;
//   - task commands are spawned on the async runtime; the dispatcher returns
//     at once and the task replies when its body ends.
// A body gets a CommandContext: the application handle, the Services, the
// command name and the page's JSON arguments, with readers that produce the
// framework's invalid-argument errors. A body's error replies its outermost
// message; a value replies as JSON (records keep their key order).
//
// Threads: the invoke handler runs on the main thread; task bodies on
// runtime workers. The dispatcher itself keeps no state and takes no lock.
#pragma once

#include "core/error.hpp"
#include "lib/services.hpp"
#include "platform/json_repeats.hpp"
#include "platform/shell.hpp"
#include "runtime/task.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::state {
struct AppState;
}

namespace sayloom::lib {

using Reply = nlohmann::ordered_json;

// What a command body receives. Copyable: task bodies take it by value.
struct CommandContext {
  platform::App* app = nullptr;
  Services* services = nullptr;
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  // Keys given twice in the page's arguments (paths below the argument
  // object): an argument with a repeated key in it cannot be taken.
  std::vector<platform::KeyPath> repeated_keys = {};

  // The injected application state (registered by set-up before any window
  // exists).
  state::AppState& state() const;

  // Argument readers, for the argument rules of every command:
  // a required text must be present and a JSON string; an optional text is
  // none when missing or null, the string when a string, else an error.
  Result<std::string> required_text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A required flag: present and a JSON boolean.
  Result<bool> required_bool(std::string_view key) const;
  // Fails when a key is given twice anywhere in argument `key` (or `key`
  // itself twice): "duplicate field `{repeated key}`" as the reason of the
  // invalid-argument error. The text readers check this themselves.
  Result<void> no_repeated_keys(std::string_view key) const;
  // "invalid args `{key}` for command `{command}`: {reason}"
  Error invalid_arg(std::string_view key, std::string_view reason) const;
  // "command {command} missing required key {key}"
  std::string missing_key_reason(std::string_view key) const;
};

using InlineBody = Result<Reply> (*)(CommandContext& ctx);
using TaskBody = rt::Task<Result<Reply>> (*)(CommandContext ctx);

struct CommandEntry {
  std::string_view name;
  InlineBody run_inline = nullptr;  // exactly one of the two is set
  TaskBody run_task = nullptr;
};

constexpr CommandEntry inline_command(std::string_view name, InlineBody body) { return {name, body, nullptr}; }
constexpr CommandEntry task_command(std::string_view name, TaskBody body) { return {name, nullptr, body}; }

// The commands whose bodies are built (command_table.cpp).
std::span<const CommandEntry> command_table();

// All 23 command names of the program, built or not.
std::span<const std::string_view> all_command_names();

// Looks a name up exactly (case-sensitive, no trimming); null when unknown
// or not built yet.
const CommandEntry* find_command(std::string_view name);

// The dispatcher registered with the shell: true when it took the call.
bool invoke_handler(platform::App& app, platform::Invocation& invocation, Services& services);
// The same over any table (tests use their own).
bool dispatch_command(std::span<const CommandEntry> table, platform::App& app, platform::Invocation& invocation,
                      Services& services);
platform::InvokeHandler make_invoke_handler(Services& services);

}  // namespace sayloom::lib
