// Status texts for error messages: "401 Unauthorized", "503 Service
// Unavailable", "599 <unknown status code>".
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sayloom::net {

// The standard reason phrase of a status code, or nullopt when the code has
// none.
std::optional<std::string_view> reason_phrase(int status);

// The decimal code, one blank and the reason phrase, or "<unknown status
// code>" for a code without one.
std::string status_text(int status);

}  // namespace sayloom::net
