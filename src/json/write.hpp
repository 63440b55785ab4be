// The two layouts in which the program writes JSON.
//
// Pretty (config.json, history.json): one member or element per line, two
// blanks of indentation per level, ": " between key and value, "[]" and "{}"
// for empty containers, no line feed after the last bracket or brace.
// Compact (command replies, event payloads, request bodies): no white space
// between tokens.
//
// Texts are escaped only as JSON requires: quotation mark, backslash and
// control characters (\b \f \n \r \t, the rest as \u00xx); "/" and
// non-ASCII characters are written as they are. A text that is not valid
// UTF-8 makes the write fail (an error value, never an exception).
// Objects keep their order: nlohmann::ordered_json records in declaration
// order, nlohmann::json maps with keys in name (byte) order.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/error.hpp"

namespace sayloom::json {

Result<std::string> to_pretty(const nlohmann::ordered_json& value);
Result<std::string> to_pretty(const nlohmann::json& value);
Result<std::string> to_compact(const nlohmann::ordered_json& value);
Result<std::string> to_compact(const nlohmann::json& value);

}  // namespace sayloom::json
