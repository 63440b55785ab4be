// Decoding PNG images into RGBA pixels (for the tray icon).
//
// Implementation: src/platform/linux/png/ (libpng's simplified API).
//
// Threads: pure function, any thread, no locks.
#pragma once

#include "core/error.hpp"
#include "platform/tray.hpp"

#include <cstdint>
#include <span>

namespace sayloom::platform {

// Any valid PNG, converted to 8-bit RGBA.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace sayloom::platform
