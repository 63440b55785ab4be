/*
 * Turns nlohmann values into text in two layouts, pretty with two blanks of indentation and
 * compact with no white space. All four overloads go through one template that catches any
 * exception from the dump and returns its message, without the library's bracketed tag, as an
 * error value.
 */
#include "json/write.hpp"

#include <exception>
#include <string_view>

namespace sayloom::json {
namespace {

template <typename J>
Result<std::string> dump(const J& value, int indent) {
  try {
    // The strict error handler makes text that is not valid UTF-8 throw instead of being replaced.
    // With ensure_ascii off, non-ASCII characters are written as they are.
    return value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    std::string_view what = e.what();
    // Drop nlohmann's "[json.exception.type_error.316] " tag.
    if (!what.empty() && what.front() == '[') {
      // A message like "[json.exception.type_error.316] reason" keeps only "reason". If there is
      // no "] " after the opening bracket, the whole message is kept.
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    return Error(std::string(what));
  }
}

}  // namespace

Result<std::string> to_pretty(const nlohmann::ordered_json& value) { return dump(value, 2); }
Result<std::string> to_pretty(const nlohmann::json& value) { return dump(value, 2); }
// An indent of -1 asks nlohmann for compact output, with no line feeds or blanks.
Result<std::string> to_compact(const nlohmann::ordered_json& value) { return dump(value, -1); }
Result<std::string> to_compact(const nlohmann::json& value) { return dump(value, -1); }

}  // namespace sayloom::json
