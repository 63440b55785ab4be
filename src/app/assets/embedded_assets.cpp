/*
 * Finds compiled-in files by exact name by scanning detail::kFiles in order, so the first match
 * wins.
 */
#include "app/assets/embedded_assets.hpp"

namespace sayloom::assets {

std::optional<platform::EmbeddedAsset> find(std::string_view name) {
  for (std::size_t i = 0; i < detail::kFileCount; ++i) {
    if (detail::kFiles[i].name == name) return platform::EmbeddedAsset{detail::kFiles[i].mime_type, detail::kFiles[i].bytes};
  }
  return std::nullopt;
}

std::span<const std::uint8_t> tray_icon_png() {
  auto icon = find("tray-icon.png");
  // A missing icon yields an empty span, not an error.
  return icon ? icon->bytes : std::span<const std::uint8_t>();
}

}  // namespace sayloom::assets
