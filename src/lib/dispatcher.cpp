/*
 * Routes page calls by name. The name is found in a table and a CommandContext is built from the
 * invocation. An inline body then runs and settles the reply before the dispatcher returns; a task
 * body is spawned on the runtime and settles the reply when it ends. The argument readers check
 * repeated keys first, then presence, then JSON type, and phrase each failure as an
 * invalid-argument error.
 */
#include "json/messages.hpp"
#include "json/parse.hpp"
#include "lib/commands.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

#include <fmt/format.h>

#include <array>

namespace sayloom::lib {
namespace {

// Holds every command name, including ones with no entry in the command table. The table follows
// this order.
constexpr std::array<std::string_view, 23> kAllCommands = {
    "cmd_quit",
    "cmd_app_version",
    "cmd_get_history",
    "cmd_clear_history",
    "cmd_open_settings",
    "cmd_get_config",
    "cmd_set_config",
    "cmd_mark_onboarding_done",
    "cmd_get_diagnostics",
    "cmd_get_account",
    "cmd_sign_out",
    "cmd_get_usage",
    "cmd_open_billing_portal",
    "cmd_arm_translate",
    "cmd_polish_selection",
    "cmd_set_hotkey",
    "cmd_set_selection_hotkey",
    "cmd_hotkey_capture",
    "cmd_start_recording",
    "cmd_stop_recording",
    "cmd_list_audio_devices",
    "cmd_start_mic_test",
    "cmd_stop_mic_test",
};

// What `found` is, in the reader's words ("integer `5`", "map", ...).
std::string found_text(const nlohmann::json& found) {
  // The argument is converted to a json::Value so the reader's wording can be reused. If the
  // conversion fails, the text falls back to "a value".
  auto value = json::from_nlohmann(found);
  if (!value.ok()) return "a value";
  return json::unexpected_text(*value);
}

// A value resolves the call as JSON. An error rejects it with only its message.
void settle(const platform::InvokeReply& reply, Result<Reply> result) {
  if (result.ok()) {
    reply.resolve(std::move(*result));
  } else {
    reply.reject(result.error().message());
  }
}

// The context and reply are taken by value, so they live in the coroutine frame after the
// dispatcher has returned.
rt::Task<void> run_task_command(TaskBody body, CommandContext ctx, platform::InvokeReply reply) {
  settle(reply, co_await body(std::move(ctx)));
}

}  // namespace

state::AppState& CommandContext::state() const { return app->state<state::AppState>(); }

Error CommandContext::invalid_arg(std::string_view key, std::string_view reason) const {
  return Error::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string CommandContext::missing_key_reason(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command, key);
}

// Only paths that start at `key` count, and the reason names the path's last key. For example,
// path {"config", "a"} with key "config" gives duplicate field `a`. The first matching path in the
// list is the one reported.
Result<void> CommandContext::no_repeated_keys(std::string_view key) const {
  for (const platform::KeyPath& path : repeated_keys) {
    if (!path.empty() && path.front() == key) {
      return invalid_arg(key, json::duplicate_field(path.back()).message());
    }
  }
  return ok();
}

// Repeated keys are checked before presence and type, so an argument given twice is rejected even
// when one of its values has the right type.
Result<std::string> CommandContext::required_text(std::string_view key) const {
  if (auto unique = no_repeated_keys(key); !unique) return std::move(unique).error();
  auto it = args.find(key);
  if (it == args.end()) return invalid_arg(key, missing_key_reason(key));
  if (!it->is_string()) {
    return invalid_arg(key, fmt::format("invalid type: {}, expected a string", found_text(*it)));
  }
  return it->get<std::string>();
}

Result<std::optional<std::string>> CommandContext::optional_text(std::string_view key) const {
  if (auto unique = no_repeated_keys(key); !unique) return std::move(unique).error();
  auto it = args.find(key);
  // Only the optional reader treats JSON null as absent. The required readers reject null as a
  // wrong type.
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return invalid_arg(key, fmt::format("invalid type: {}, expected a string", found_text(*it)));
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<bool> CommandContext::required_bool(std::string_view key) const {
  if (auto unique = no_repeated_keys(key); !unique) return std::move(unique).error();
  auto it = args.find(key);
  if (it == args.end()) return invalid_arg(key, missing_key_reason(key));
  if (!it->is_boolean()) {
    return invalid_arg(key, fmt::format("invalid type: {}, expected a boolean", found_text(*it)));
  }
  return it->get<bool>();
}

std::span<const std::string_view> all_command_names() { return kAllCommands; }

namespace {
// Scans in table order and compares names byte for byte. If a name appears twice, the first entry
// wins.
const CommandEntry* find_in(std::span<const CommandEntry> table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}
}  // namespace

const CommandEntry* find_command(std::string_view name) { return find_in(command_table(), name); }

bool invoke_handler(platform::App& app, platform::Invocation& invocation, Services& services) {
  return dispatch_command(command_table(), app, invocation, services);
}

bool dispatch_command(std::span<const CommandEntry> table, platform::App& app, platform::Invocation& invocation,
                      Services& services) {
  // An unknown name returns false without touching the reply, which leaves the call to the caller.
  const CommandEntry* entry = find_in(table, invocation.command);
  if (entry == nullptr) return false;
  CommandContext ctx{&app, &services, invocation.command, invocation.args, invocation.window_label,
                     invocation.repeated_keys};
  // Arguments that are not a JSON object are replaced by an empty object, so the readers always
  // look keys up in an object.
  if (!ctx.args.is_object()) ctx.args = nlohmann::json::object();
  if (entry->run_inline != nullptr) {
    settle(invocation.reply, entry->run_inline(ctx));
    return true;
  }
  // The task is named after the command. The context is moved into it and the reply is passed
  // along, so the task can settle the call after this function returns.
  app.runtime().spawn(std::string(entry->name), run_task_command(entry->run_task, std::move(ctx), invocation.reply));
  return true;
}

platform::InvokeHandler make_invoke_handler(Services& services) {
  // Services is captured by reference, so it must outlive the handler.
  return [&services](platform::App& app, platform::Invocation& invocation) {
    return invoke_handler(app, invocation, services);
  };
}

}  // namespace sayloom::lib
