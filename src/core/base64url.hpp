// base64url without padding (RFC 4648, section 5: the URL- and filename-safe
// alphabet), the form of JSON Web Token pieces.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include "core/error.hpp"

#include <string>
#include <string_view>

namespace sayloom {

std::string base64url_encode(std::string_view bytes);
// Fails on padding ("="), characters outside the alphabet, a length that
// leaves a lone character, and non-zero unused bits in the last character.
Result<std::string> base64url_decode(std::string_view text);

}  // namespace sayloom
