// Turning JSON text, or an nlohmann value, into a `json::Value`.
//
// `parse` is strict: exactly one JSON value with only JSON white space (space,
// tab, line feed, carriage return) around it; a byte-order mark is refused;
// strings must be valid UTF-8; nesting deeper than kMaxDepth is refused
// ("recursion limit exceeded"), so hostile input never exhausts the stack.
// Repeated object keys are kept for the record reader to judge.
//
// Threads: pure functions, any thread, no locks. Never throw.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/error.hpp"
#include "json/value.hpp"

namespace sayloom::json {

// Arrays and objects nested deeper than this are refused.
inline constexpr std::size_t kMaxDepth = 128;

Result<Value> parse(std::string_view text);

// The same value from an nlohmann tree (objects there hold unique keys, in
// the tree's own order). Non-negative integers become unsigned; binary or
// discarded values and nesting deeper than kMaxDepth are refused.
Result<Value> from_nlohmann(const nlohmann::json& value);
Result<Value> from_nlohmann(const nlohmann::ordered_json& value);

}  // namespace sayloom::json
