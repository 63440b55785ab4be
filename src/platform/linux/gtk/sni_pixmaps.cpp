/*
 * Converts an RGBA tray image into ARGB pixmaps: the image first, then successive halvings made by
 * an alpha-weighted 2×2 filter. The halving stops once a further one would fall below the
 * requested shorter side.
 */
#include "platform/linux/gtk/sni_pixmaps.hpp"

#include <algorithm>

namespace sayloom::platform::gtk {
namespace {

SniPixmap to_argb(const RgbaImage& image) {
  SniPixmap pixmap;
  pixmap.width = static_cast<std::int32_t>(image.width);
  pixmap.height = static_cast<std::int32_t>(image.height);
  pixmap.argb.resize(image.pixels.size());
  // Reorders each R, G, B, A byte group to A, R, G, B. The i + 3 bound skips a trailing partial
  // group.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    pixmap.argb[i] = image.pixels[i + 3];
    pixmap.argb[i + 1] = image.pixels[i];
    pixmap.argb[i + 2] = image.pixels[i + 1];
    pixmap.argb[i + 3] = image.pixels[i + 2];
  }
  return pixmap;
}

}  // namespace

RgbaImage half_size(const RgbaImage& image) {
  RgbaImage half;
  // Odd sizes round up: a 5×3 image becomes 3×2, and the last column and row average only the
  // pixels that exist, so count is below 4 there.
  half.width = std::max<std::uint32_t>(1, (image.width + 1) / 2);
  half.height = std::max<std::uint32_t>(1, (image.height + 1) / 2);
  half.pixels.assign(static_cast<std::size_t>(half.width) * half.height * 4, 0);
  for (std::uint32_t y = 0; y < half.height; ++y) {
    for (std::uint32_t x = 0; x < half.width; ++x) {
      std::uint32_t alpha_sum = 0;
      std::uint32_t colour_sum[3] = {0, 0, 0};  // alpha-weighted
      std::uint32_t count = 0;
      for (std::uint32_t sy = 2 * y; sy < std::min(2 * y + 2, image.height); ++sy) {
        for (std::uint32_t sx = 2 * x; sx < std::min(2 * x + 2, image.width); ++sx) {
          const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(sy) * image.width + sx) * 4];
          for (int c = 0; c < 3; ++c) colour_sum[c] += std::uint32_t{p[c]} * p[3];
          alpha_sum += p[3];
          ++count;
        }
      }
      std::uint8_t* out = &half.pixels[(static_cast<std::size_t>(y) * half.width + x) * 4];
      // Output pixels start zeroed, so a block with no alpha stays transparent black.
      if (count == 0 || alpha_sum == 0) continue;  // fully transparent
      // Colours are divided by the total alpha, with rounding. Alpha is averaged over the pixels
      // counted, so two opaque and two clear pixels give (510 + 2) / 4 = 128.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((colour_sum[c] + alpha_sum / 2) / alpha_sum);
      out[3] = static_cast<std::uint8_t>((alpha_sum + count / 2) / count);
    }
  }
  return half;
}

Result<std::vector<SniPixmap>> sni_pixmaps(const RgbaImage& image, std::uint32_t smallest) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return Error("tray icon has no pixels");
  }
  // A smallest of 0 is treated as 1, so the loop ends at a 1-pixel side at the latest.
  smallest = std::max<std::uint32_t>(1, smallest);
  std::vector<SniPixmap> pixmaps;
  pixmaps.push_back(to_argb(image));
  RgbaImage current = image;
  // With smallest 16, a 64×64 image yields 64, 32 and 16: at 16, 16 / 2 = 8 is below 16, so the
  // loop stops.
  while (std::min(current.width, current.height) / 2 >= smallest) {
    current = half_size(current);
    pixmaps.push_back(to_argb(current));
  }
  return pixmaps;
}

}  // namespace sayloom::platform::gtk
