// How one field value is read from a `json::Value` and written to nlohmann.
//
// `Codec<T>` provides
//   static constexpr std::string_view kExpected;   // "a string", "u64", ...
//   static Result<T> read(const Value&);           // reader messages, see messages.hpp
//   static nlohmann::ordered_json write(const T&);
// for the value types that records use. A record module adds a
// specialisation for a type of its own (for example a timestamp written as
// text) next to that type.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "json/messages.hpp"
#include "json/value.hpp"

namespace sayloom::json {

template <typename T>
struct Codec;

template <>
struct Codec<std::string> {
  static constexpr std::string_view kExpected = "a string";
  static Result<std::string> read(const Value& v) {
    if (const auto* s = v.if_string()) return *s;
    return invalid_type(v, kExpected);
  }
  static nlohmann::ordered_json write(const std::string& s) { return s; }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view kExpected = "a boolean";
  static Result<bool> read(const Value& v) {
    if (const auto* b = v.if_bool()) return *b;
    return invalid_type(v, kExpected);
  }
  static nlohmann::ordered_json write(bool b) { return b; }
};

// A non-negative whole number that fits in 64 bits; a fraction or an
// exponent makes it a floating-point number, which is refused.
template <>
struct Codec<std::uint64_t> {
  static constexpr std::string_view kExpected = "u64";
  static Result<std::uint64_t> read(const Value& v) {
    if (const auto* u = v.if_unsigned()) return *u;
    if (const auto* i = v.if_signed()) {
      return invalid_value(fmt::format("integer `{}`", *i), kExpected);
    }
    return invalid_type(v, kExpected);
  }
  static nlohmann::ordered_json write(std::uint64_t u) { return u; }
};

// null reads as absent; anything else must be a T.
template <typename T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view kExpected = Codec<T>::kExpected;
  static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = Codec<T>::read(v);
    if (!inner.ok()) return std::move(inner).error();
    return std::optional<T>(std::move(inner).value());
  }
  static nlohmann::ordered_json write(const std::optional<T>& o) {
    if (!o) return nullptr;
    return Codec<T>::write(*o);
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view kExpected = kExpectedSequence;
  static Result<std::vector<T>> read(const Value& v) {
    const auto* items = v.if_array();
    if (items == nullptr) return invalid_type(v, kExpected);
    std::vector<T> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
      auto r = Codec<T>::read(item);
      if (!r.ok()) return std::move(r).error();
      out.push_back(std::move(r).value());
    }
    return out;
  }
  static nlohmann::ordered_json write(const std::vector<T>& items) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : items) out.push_back(Codec<T>::write(item));
    return out;
  }
};

}  // namespace sayloom::json
