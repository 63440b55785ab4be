#include "core/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace sayloom {

Error os_error(int errnum) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  const char* text = ::strerror_r(errnum, buf, sizeof buf);
  return Error::from_errno(errnum, fmt::format("{} (os error {})", text, errnum));
}

}  // namespace sayloom
