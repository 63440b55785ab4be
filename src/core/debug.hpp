// Debug forms of values: what a `{:?}` placeholder of a log or error
// template prints.
//
//   dbg("a\"b")                        -> "a\"b"      (quoted, escaped)
//   dbg(std::optional<std::string>{})  -> None
//   dbg(std::optional<int>{3})         -> Some(3)
//   dbg(std::vector<std::string>{"x"}) -> ["x"]
//   dbg(error)                         -> the error's long form
//   dbg(std::filesystem::path("/a b")) -> "/a b"
//   dbg(42), dbg(true)                 -> 42, true
//   dbg(1.0)                           -> 1.0        (floats always show a point)
//
// Texts: a double quote and a backslash get a backslash; \n, \r, \t and \0
// their usual escapes; every other control, format, separator (except the
// plain blank), private-use, unassigned or combining character becomes
// \u{hex} in lower case. Printable non-ASCII characters stay as they are.
// Bytes that are not valid UTF-8 become \xNN.
//
// Own types join in by providing `std::string debug_form(const T&)` found by
// argument-dependent lookup; containers and optionals of them then compose.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include "core/error.hpp"

#include <fmt/format.h>

#include <cmath>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace sayloom {

// The quoted, escaped form of a text (the debug form of a string).
std::string debug_quote(std::string_view text);
// The debug form of one character: single quotes, ' escaped instead of ".
std::string debug_quote_char(char32_t c);
// The debug form of a floating-point number: shortest round-trip digits,
// ".0" added to whole numbers, NaN / inf / -inf.
std::string debug_float(double value);

template <typename T>
std::string dbg(const T& value);

namespace detail {

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T>
struct is_tuple_like : std::false_type {};
template <typename... Ts>
struct is_tuple_like<std::tuple<Ts...>> : std::true_type {};
template <typename A, typename B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};

template <typename T>
concept has_debug_form = requires(const T& v) {
  { debug_form(v) } -> std::convertible_to<std::string>;
};

template <typename T>
concept map_like = std::ranges::input_range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <typename Tuple, std::size_t... I>
std::string tuple_debug(const Tuple& t, std::index_sequence<I...>) {
  std::string out = "(";
  ((out += (I == 0 ? "" : ", "), out += dbg(std::get<I>(t))), ...);
  out += ")";
  return out;
}

}  // namespace detail

template <typename T>
std::string dbg(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::nullopt_t>) {
    return "None";
  } else if constexpr (detail::has_debug_form<V>) {
    return debug_form(value);
  } else if constexpr (std::is_same_v<V, Error>) {
    return value.long_form();
  } else if constexpr (std::is_same_v<V, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, char> || std::is_same_v<V, char32_t>) {
    return debug_quote_char(static_cast<char32_t>(value));
  } else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
    return value == nullptr ? std::string("None") : debug_quote(value);
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return debug_quote(std::string_view(value));
  } else if constexpr (std::is_same_v<V, std::filesystem::path>) {
    return debug_quote(value.native());
  } else if constexpr (std::is_floating_point_v<V>) {
    return debug_float(static_cast<double>(value));
  } else if constexpr (std::is_arithmetic_v<V>) {
    return fmt::format("{}", value);
  } else if constexpr (std::is_enum_v<V>) {
    return fmt::format("{}", static_cast<std::underlying_type_t<V>>(value));
  } else if constexpr (detail::is_optional<V>::value) {
    return value.has_value() ? "Some(" + dbg(*value) + ")" : std::string("None");
  } else if constexpr (detail::is_tuple_like<V>::value) {
    return detail::tuple_debug(value, std::make_index_sequence<std::tuple_size_v<V>>{});
  } else if constexpr (detail::map_like<V>) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : value) {
      if (!first) out += ", ";
      first = false;
      out += dbg(k);
      out += ": ";
      out += dbg(v);
    }
    out += "}";
    return out;
  } else if constexpr (std::ranges::input_range<const V>) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      out += dbg(item);
    }
    out += "]";
    return out;
  } else {
    static_assert(sizeof(V) == 0, "no debug form for this type: provide debug_form(const T&)");
    return {};
  }
}

// Debug form of a Result: Ok(<value>) or Err(<error long form>).
template <typename T>
std::string debug_form(const Result<T>& r) {
  if constexpr (std::is_void_v<T>) {
    return r.ok() ? std::string("Ok(())") : "Err(" + r.error().long_form() + ")";
  } else {
    return r.ok() ? "Ok(" + dbg(r.value()) + ")" : "Err(" + r.error().long_form() + ")";
  }
}

}  // namespace sayloom
