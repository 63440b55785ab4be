// Reading a page's JSON message as nlohmann does, while noting every key
// that is given twice in its object (nlohmann keeps one member per key: the
// last value). The command readers refuse an argument in which a key is
// repeated, at any depth, so the shells pass these paths on with each
// invocation.
//
// Threads: plain functions; no shared state, no locks.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::platform {

// Where a repeated key stands: the member keys (and array positions, as
// decimal text) from the root down to the repeated key itself.
using KeyPath = std::vector<std::string>;

struct JsonWithRepeats {
  nlohmann::json value;
  std::vector<KeyPath> repeated;  // in document order; a key given n times appears n - 1 times
};

// Parses one JSON text; nullopt when it is not valid JSON.
std::optional<JsonWithRepeats> parse_noting_repeats(std::string_view text);

// The paths that lie inside the root member `key`, without that first step
// (the repeats inside a message's "args": the repeats of the arguments).
std::vector<KeyPath> paths_inside(const std::vector<KeyPath>& paths, std::string_view key);

}  // namespace sayloom::platform
