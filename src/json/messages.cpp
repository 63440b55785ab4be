/*
 * Builds the reader's error texts: unexpected_text names the kind and value that was found, using
 * float_text to show floating-point numbers, and the invalid/missing/duplicate helpers wrap such
 * texts in fixed phrasings. struct_expected and struct_elements_expected build the "expected" part
 * used for records.
 */
#include "json/messages.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "core/debug.hpp"

namespace sayloom::json {

// NaN and infinities have no digits to lay out, so they get fixed words first.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // fmt's "{}" gives the shortest round-trip digits, as "123.45", "0.001" or
  // "1.5e-07"; take its digits and decimal exponent and lay them out again.
  std::string raw = fmt::format("{}", value);
  std::string out;
  std::string_view text = raw;
  if (!text.empty() && text.front() == '-') {
    out = "-";
    text.remove_prefix(1);
  }
  int exponent = 0;
  if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    // atoi accepts a sign, so fmt's "1e+21" yields exponent 21.
    exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    text = text.substr(0, e);
  }
  std::string_view int_part = text;
  std::string_view frac_part;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    int_part = text.substr(0, dot);
    frac_part = text.substr(dot + 1);
  }
  // Digits are joined without the point: "123.45" gives digits "12345" and point 3.
  std::string digits = std::string(int_part) + std::string(frac_part);
  // value = 0.<digits> x 10^point
  int point = static_cast<int>(int_part.size()) + exponent;
  std::size_t lead = digits.find_first_not_of('0');
  // All-zero digits mean zero; the sign kept in `out` makes negative zero "-0.0".
  if (lead == std::string::npos) return out + "0.0";
  digits.erase(0, lead);
  // Dropping leading zeros moves the point: "0.001" has digits "0001" and point 1, which become
  // "1" and point -2.
  point -= static_cast<int>(lead);
  // Trailing zeros go without moving the point: "100" becomes "1" with point 3.
  digits.erase(digits.find_last_not_of('0') + 1);

  const int len = static_cast<int>(digits.size());
  // Whole numbers with up to 16 integer digits are padded with zeros: "1" with point 3 gives
  // "100.0".
  if (len <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - len), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (len > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", point - 1);
  }
  return out;
}

std::string unexpected_text(const Value& found) {
  switch (found.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return fmt::format("boolean `{}`", *found.if_bool() ? "true" : "false");
    case Value::Kind::Unsigned:
      return fmt::format("integer `{}`", *found.if_unsigned());
    case Value::Kind::Signed:
      return fmt::format("integer `{}`", *found.if_signed());
    case Value::Kind::Float:
      return fmt::format("floating point `{}`", float_text(*found.if_float()));
    case Value::Kind::String:
      return "string " + debug_quote(*found.if_string());
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  // Reached only if kind() returns a value outside the listed enumerators.
  return "unknown";
}

Error invalid_type(const Value& found, std::string_view expected) {
  return Error::format("invalid type: {}, expected {}", unexpected_text(found), expected);
}

Error invalid_value(std::string_view found_text, std::string_view expected) {
  return Error::format("invalid value: {}, expected {}", found_text, expected);
}

Error missing_field(std::string_view name) { return Error::format("missing field `{}`", name); }

Error duplicate_field(std::string_view name) { return Error::format("duplicate field `{}`", name); }

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error::format("invalid length {}, expected {}", length, expected);
}

std::string struct_expected(std::string_view record_name) {
  return fmt::format("struct {}", record_name);
}

std::string struct_elements_expected(std::string_view record_name, std::size_t fields) {
  // One field gives "element", any other count "elements".
  return fmt::format("struct {} with {} element{}", record_name, fields, fields == 1 ? "" : "s");
}

}  // namespace sayloom::json
