// The files compiled into the program: the pages, style sheet and images of
// ui/ (served to the windows) and the tray icon of assets/.
//
// Threads: look-ups into static data; any thread, no locks.
#pragma once

#include "platform/assets.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sayloom::assets {

// A file by name ("settings.html", "style.css"); nullopt when there is none.
std::optional<platform::EmbeddedAsset> find(std::string_view name);

// The tray image (a 256 × 256 RGBA PNG).
std::span<const std::uint8_t> tray_icon_png();

namespace detail {
struct EmbeddedFile {
  std::string_view name;
  std::string_view mime_type;
  std::span<const std::uint8_t> bytes;
};
extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
}  // namespace detail

}  // namespace sayloom::assets
