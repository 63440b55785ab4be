// The pages, style sheet and images compiled into the program, served to the
// web views under the shell's own URI scheme.
//
// Threads: resolvers are pure look-ups into static data; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace sayloom::platform {

struct EmbeddedAsset {
  std::string_view mime_type;
  std::span<const std::uint8_t> bytes;  // static storage
};

// Looks up an asset by its path relative to the page root ("settings.html").
using AssetResolver = std::function<std::optional<EmbeddedAsset>(std::string_view path)>;

}  // namespace sayloom::platform
