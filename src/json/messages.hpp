// The reader's error messages, worded the same way everywhere a record is
// read (settings, history, backend replies):
//
//   invalid type: string "x", expected a boolean
//   invalid value: integer `-1`, expected u64
//   missing field `backend_url`
//   duplicate field `hotkey`
//   invalid length 3, expected struct Config with 14 elements
//
// The kind texts name what was found: null; boolean `true`; integer `3`;
// floating point `3.5`; string "x" (debug-quoted); sequence; map.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "json/value.hpp"

namespace sayloom::json {

// What was found, for "invalid type: {}, expected {}".
std::string unexpected_text(const Value& found);

// A floating-point number as the kind text shows it: the shortest digits that
// read back to the same number, with ".0" on whole numbers and an exponent
// ("1e21", "1.5e-7") outside the plain range.
std::string float_text(double value);

Error invalid_type(const Value& found, std::string_view expected);
// A value of the right kind that the field cannot take.
Error invalid_value(std::string_view found_text, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error invalid_length(std::size_t length, std::string_view expected);

// "struct Config", and "struct Config with 14 elements" for the array form.
std::string struct_expected(std::string_view record_name);
std::string struct_elements_expected(std::string_view record_name, std::size_t fields);
inline constexpr std::string_view kExpectedSequence = "a sequence";
// What an array with more elements than the record has fields is told.
inline constexpr std::string_view kFewerElements = "fewer elements in array";

}  // namespace sayloom::json
