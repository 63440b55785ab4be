// Records read and written by their field list.
//
// A record type lists its fields once, in declaration order:
//
//   const json::RecordSchema<Config>& schema() {
//     static const json::RecordSchema<Config> s("Config", {
//         json::field("backend_url", &Config::backend_url),             // required
//         json::field("preferred_mic", &Config::preferred_mic),         // optional: null or absent
//         = none json::field("send_diagnostics", &Config::send_diagnostics,
//                     json::when_absent(true)),                         // default when absent
//     });
//     return s;
//   }
//
// and that list reads the record from a `json::Value` and writes it to an
// nlohmann::ordered_json object (keys in declaration order).
//
// Reading rules (the same for every record of the program):
// - Object form: keys are matched exactly; a key that is no field is skipped
//   (its value was already checked as well-formed JSON); a field given twice
//   fails with "duplicate field `k`"; values are read in document order and
//   the first error wins; then the first missing field (in declaration order)
//   that has no value for absence fails with "missing field `k`".
// - Array form: the field values in declaration order. A missing tail takes
//   each field's value for absence where the field allows it in this form,
//   else fails with "invalid length <i>, expected struct R with N elements"
//   (i = the position of that field); extra elements fail with
//   "invalid length <len>, expected fewer elements in array".
// - Any other value fails with "invalid type: <kind>, expected struct R".
// - null is a value: only optional fields accept it.
//
// Absence of a field:
//   field(name, &R::m)                      T: required in both forms.
//                                           std::optional<T>: none in the
//                                           object form, required in the array form.
//   field(name, &R::m, when_absent(v))      v in both forms.
//
// Threads: a schema is immutable once built; reading and writing from any
// thread at the same time is safe. No locks.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "json/codec.hpp"
#include "json/messages.hpp"
#include "json/parse.hpp"
#include "json/value.hpp"

namespace sayloom::json {

template <typename R>
struct FieldSpec {
  std::string_view name;
  bool required_in_object = true;
  bool required_in_array = true;
  std::function<Result<void>(const Value&, R&)> read;
  std::function<void(R&)> set_absent;  // empty when the field is required in both forms
  std::function<nlohmann::ordered_json(const R&)> write;
};

// The value a field takes when its key (or its array element) is absent.
template <typename T>
struct WhenAbsent {
  T value;
};
template <typename T>
WhenAbsent<T> when_absent(T value) {
  return WhenAbsent<T>{std::move(value)};
}
inline WhenAbsent<std::string> when_absent(const char* value) {
  return WhenAbsent<std::string>{value};
}

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename R, typename T>
FieldSpec<R> base_field(std::string_view name, T R::*member) {
  FieldSpec<R> f;
  f.name = name;
  f.read = [member](const Value& v, R& record) -> Result<void> {
    auto r = Codec<T>::read(v);
    if (!r.ok()) return std::move(r).error();
    record.*member = std::move(r).value();
    return {};
  };
  f.write = [member](const R& record) { return Codec<T>::write(record.*member); };
  return f;
}
}  // namespace detail

template <typename R, typename T>
FieldSpec<R> field(std::string_view name, T R::*member) {
  auto f = detail::base_field(name, member);
  if constexpr (detail::is_optional<T>::value) {
    f.required_in_object = false;
    f.set_absent = [member](R& record) { record.*member = std::nullopt; };
  }
  return f;
}

template <typename R, typename T, typename D>
FieldSpec<R> field(std::string_view name, T R::*member, WhenAbsent<D> absent) {
  auto f = detail::base_field(name, member);
  f.required_in_object = false;
  f.required_in_array = false;
  f.set_absent = [member, value = T(std::move(absent.value))](R& record) {
    record.*member = value;
  };
  return f;
}

template <typename R>
class RecordSchema {
 public:
  RecordSchema(std::string_view record_name, std::vector<FieldSpec<R>> fields)
      : name_(record_name), fields_(std::move(fields)) {}

  std::string_view name() const { return name_; }
  const std::vector<FieldSpec<R>>& fields() const { return fields_; }

  // Reads a record under the rules above. R must be default-constructible;
  // every field is set from the value or its value for absence.
  Result<R> read(const Value& value) const {
    R record{};
    if (const auto* members = value.if_object()) {
      auto r = read_object(*members, record);
      if (!r.ok()) return std::move(r).error();
      return record;
    }
    if (const auto* items = value.if_array()) {
      auto r = read_array(*items, record);
      if (!r.ok()) return std::move(r).error();
      return record;
    }
    return invalid_type(value, struct_expected(name_));
  }

  // Reads a record from JSON text (json::parse's strict rules, then read()).
  Result<R> read_text(std::string_view text) const {
    auto value = parse(text);
    if (!value.ok()) return std::move(value).error();
    return read(*value);
  }

  // The record as an object, keys in declaration order.
  nlohmann::ordered_json write(const R& record) const {
    auto out = nlohmann::ordered_json::object();
    for (const auto& f : fields_) out[std::string(f.name)] = f.write(record);
    return out;
  }

 private:
  Result<void> read_object(const Value::Object& members, R& record) const {
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& m : members) {
      std::size_t i = index_of(m.key);
      if (i == fields_.size()) continue;
      if (seen[i]) return duplicate_field(fields_[i].name);
      seen[i] = true;
      auto r = fields_[i].read(m.value, record);
      if (!r.ok()) return r;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      if (fields_[i].required_in_object) return missing_field(fields_[i].name);
      fields_[i].set_absent(record);
    }
    return {};
  }

  Result<void> read_array(const Value::Array& items, R& record) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < items.size()) {
        auto r = fields_[i].read(items[i], record);
        if (!r.ok()) return r;
      } else if (fields_[i].required_in_array) {
        return invalid_length(i, struct_elements_expected(name_, fields_.size()));
      } else {
        fields_[i].set_absent(record);
      }
    }
    if (items.size() > fields_.size()) return invalid_length(items.size(), kFewerElements);
    return {};
  }

  std::size_t index_of(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name == key) return i;
    }
    return fields_.size();
  }

  std::string name_;
  std::vector<FieldSpec<R>> fields_;
};

// A JSON array whose every element is a record (the first bad element's
// error is returned). Any other value fails with "invalid type: <kind>,
// expected a sequence".
template <typename R>
Result<std::vector<R>> read_list(const RecordSchema<R>& schema, const Value& value) {
  const auto* items = value.if_array();
  if (items == nullptr) return invalid_type(value, kExpectedSequence);
  std::vector<R> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    auto r = schema.read(item);
    if (!r.ok()) return std::move(r).error();
    out.push_back(std::move(r).value());
  }
  return out;
}

template <typename R>
nlohmann::ordered_json write_list(const RecordSchema<R>& schema, const std::vector<R>& records) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : records) out.push_back(schema.write(r));
  return out;
}

}  // namespace sayloom::json
