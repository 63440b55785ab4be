/*
 * Decodes a PNG held in memory into 8-bit RGBA pixels with libpng's simplified API. The header
 * read gives the size, then the pixels are converted into one buffer.
 */
#include "platform/png.hpp"

#include <png.h>

#include <cstring>

namespace sayloom::platform {

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return Error(image.message[0] != '\0' ? image.message : "not a PNG image");
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  // PNG_IMAGE_SIZE uses the format set just above, so there are four bytes per pixel, row after
  // row, with the default stride (0 below).
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    std::string message = image.message[0] != '\0' ? image.message : "corrupt PNG image";
    png_image_free(&image);
    return Error(message);
  }
  return out;
}

}  // namespace sayloom::platform
