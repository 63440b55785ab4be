// A parsed JSON value that keeps what the record reader must see: members in
// document order with repeated keys kept (so "duplicate field" can be told),
// and numbers by kind (unsigned, negative integer, floating point).
//
// nlohmann::json cannot serve here: its objects keep one member per key.
// Values are built by `json::parse` (from text) or `json::from_nlohmann`
// (from an already parsed nlohmann value) and read by the record reader
// (record.hpp). Writing goes through nlohmann (write.hpp).
//
// Threads: a plain value; no shared state, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sayloom::json {

struct Member;

class Value {
 public:
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;  // document order, repeated keys kept

  Value() = default;  // null

  // Factories (defined below, once Member is complete).
  static Value boolean(bool b);
  static Value unsigned_int(std::uint64_t u);
  // A negative integer (non-negative ones are unsigned_int).
  static Value signed_int(std::int64_t i);
  static Value floating(double d);
  static Value string(std::string s);
  static Value array(Array items);
  static Value array();
  static Value object(Object members);
  static Value object();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  // Each accessor returns nullptr when the value is of another kind.
  const bool* if_bool() const { return std::get_if<1>(&v_); }
  const std::uint64_t* if_unsigned() const { return std::get_if<2>(&v_); }
  const std::int64_t* if_signed() const { return std::get_if<3>(&v_); }
  const double* if_float() const { return std::get_if<4>(&v_); }
  const std::string* if_string() const { return std::get_if<5>(&v_); }
  const Array* if_array() const { return std::get_if<6>(&v_); }
  const Object* if_object() const { return std::get_if<7>(&v_); }
  Array* if_array() { return std::get_if<6>(&v_); }
  Object* if_object() { return std::get_if<7>(&v_); }

  friend bool operator==(const Value& a, const Value& b);

 private:
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Object>;
  explicit Value(Storage v);
  Storage v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value(Storage v) : v_(std::move(v)) {}
inline Value Value::boolean(bool b) { return Value(Storage(std::in_place_index<1>, b)); }
inline Value Value::unsigned_int(std::uint64_t u) {
  return Value(Storage(std::in_place_index<2>, u));
}
inline Value Value::signed_int(std::int64_t i) { return Value(Storage(std::in_place_index<3>, i)); }
inline Value Value::floating(double d) { return Value(Storage(std::in_place_index<4>, d)); }
inline Value Value::string(std::string s) {
  return Value(Storage(std::in_place_index<5>, std::move(s)));
}
inline Value Value::array(Array items) {
  return Value(Storage(std::in_place_index<6>, std::move(items)));
}
inline Value Value::array() { return array(Array{}); }
inline Value Value::object(Object members) {
  return Value(Storage(std::in_place_index<7>, std::move(members)));
}
inline Value Value::object() { return object(Object{}); }
inline bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace sayloom::json
