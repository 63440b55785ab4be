// The tray image as a status-notifier item hands it to a host: pixmaps of
// ARGB32 pixels in network byte order (the IconPixmap and ToolTip format),
// the image itself and smaller copies, so a host that shows 16 to 64 pixels
// finds a size near its own.
//
// Threads: any; pure functions, no locks.
#pragma once

#include "core/error.hpp"
#include "platform/tray.hpp"

#include <cstdint>
#include <vector>

namespace sayloom::platform::gtk {

struct SniPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;  // A, R, G, B per pixel, rows top to bottom
};

// The image at half its width and height (odd sizes round up): each pixel
// is the alpha-weighted mean of the up to four pixels it covers, so
// transparent pixels lend no colour to their neighbours.
RgbaImage half_size(const RgbaImage& image);

// The image and its halvings down to `smallest` pixels on the shorter side
// (never below 1), largest first. Fails for an image without pixels or with
// fewer bytes than its size needs.
Result<std::vector<SniPixmap>> sni_pixmaps(const RgbaImage& image, std::uint32_t smallest = 16);

}  // namespace sayloom::platform::gtk
