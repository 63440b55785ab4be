// Keeping sign-in tokens out of the log.
//
// redact_token(text):
//   1. When the text is a URL whose query holds a pair whose name reads
//      "token" once decoded the way the sign-in handler decodes it (for
//      instance "%74oken=..." or "to<TAB>ken=..."), that pair's value is
//      replaced by "<redacted>" first: the handler would take it as the token.
//   2. When the text then contains "token=" (exact, case-sensitive),
//      everything after its first occurrence is replaced by "<redacted>":
//      "sayloom://auth?email=a%40b.c&token=<redacted>".
//   A text without either stays unchanged, so ordinary links log as they are.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sayloom::auth {

std::string redact_token(std::string_view text);
// Each item through redact_token; the same length and order.
std::vector<std::string> redact_args(const std::vector<std::string>& args);

}  // namespace sayloom::auth
