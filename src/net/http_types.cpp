/*
 * Finds a reply header by name, ASCII case-insensitively, returning a copy of the first match's
 * value.
 */
#include "net/http_types.hpp"

#include "core/utf8.hpp"

namespace sayloom::net {

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_ascii_case(key, name)) return value;
  }
  // No match, including an empty header list, gives nullopt.
  return std::nullopt;
}

}  // namespace sayloom::net
