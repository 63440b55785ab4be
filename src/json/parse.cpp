#include "json/parse.hpp"

#include <cstdint>
#include <cstddef>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace sayloom::json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDepthMessage = "recursion limit exceeded";

// nlohmann messages start with "[json.exception.parse_error.101] "; the
// bracketed tag means nothing to a reader of ours.
std::string without_tag(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Reads a JSON text with each run of white space outside strings shortened
// to its first character, which means the same JSON. nlohmann's lexer keeps
// every character it skips until the next string, number or literal, so
// 100 MB of padding would otherwise be copied into its buffer. (Line and
// column numbers in error messages then count the shortened text.)
class ShortWhitespaceIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ShortWhitespaceIterator() = default;
  ShortWhitespaceIterator(const char* pos, const char* end) : pos_(pos), end_(end) {}

  reference operator*() const { return *pos_; }
  ShortWhitespaceIterator& operator++() {
    const char c = *pos_++;
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (c == '"') {
      in_string_ = true;
    } else if (is_whitespace(c)) {
      while (pos_ != end_ && is_whitespace(*pos_)) ++pos_;
    }
    return *this;
  }
  ShortWhitespaceIterator operator++(int) {
    ShortWhitespaceIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const ShortWhitespaceIterator& a, const ShortWhitespaceIterator& b) {
    return a.pos_ == b.pos_;
  }

 private:
  static bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  bool in_string_ = false;
  bool escaped_ = false;
};

// Builds a Value from nlohmann's SAX events. `stack_` holds the open
// containers; a child is only appended to its parent once the parent's
// earlier children are complete, so the pointers stay valid.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value::boolean(b)); }
  bool number_integer(number_integer_t i) override {
    // The lexer hands non-negative integers to number_unsigned, so a signed 0
    // was written "-0": a negative zero, which is a floating-point number.
    if (i == 0) return add(Value::floating(-0.0));
    return add(Value::signed_int(i));
  }
  bool number_unsigned(number_unsigned_t u) override { return add(Value::unsigned_int(u)); }
  bool number_float(number_float_t d, const string_t&) override { return add(Value::floating(d)); }
  bool string(string_t& s) override { return add(Value::string(std::move(s))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    return fail(without_tag(ex.what()));
  }

  Result<Value> finish(bool ok) {
    if (!ok || !error_.empty()) {
      return Error(error_.empty() ? std::string("invalid JSON") : error_);
    }
    return std::move(root_);
  }

 private:
  // Places `v` in the open container (or as the root) and returns it.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* parent = stack_.back();
    if (auto* arr = parent->if_array()) {
      arr->push_back(std::move(v));
      return &arr->back();
    }
    auto* obj = parent->if_object();
    obj->push_back(Member{std::move(key_), std::move(v)});
    return &obj->back().value;
  }
  bool add(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) return fail(std::string(kDepthMessage));
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
};

template <typename J>
Result<Value> convert(const J& j, std::size_t depth) {
  using T = nlohmann::detail::value_t;
  switch (j.type()) {
    case T::null:
      return Value();
    case T::boolean:
      return Value::boolean(j.template get<bool>());
    case T::number_unsigned:
      return Value::unsigned_int(j.template get<std::uint64_t>());
    case T::number_integer: {
      auto i = j.template get<std::int64_t>();
      if (i >= 0) return Value::unsigned_int(static_cast<std::uint64_t>(i));
      return Value::signed_int(i);
    }
    case T::number_float:
      return Value::floating(j.template get<double>());
    case T::string:
      return Value::string(j.template get<std::string>());
    case T::array:
    case T::object: {
      if (depth >= kMaxDepth) return Error(std::string(kDepthMessage));
      if (j.is_array()) {
        Value::Array items;
        items.reserve(j.size());
        for (const auto& item : j) {
          auto v = convert(item, depth + 1);
          if (!v.ok()) return std::move(v).error();
          items.push_back(std::move(v).value());
        }
        return Value::array(std::move(items));
      }
      Value::Object members;
      members.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto v = convert(it.value(), depth + 1);
        if (!v.ok()) return std::move(v).error();
        members.push_back(Member{it.key(), std::move(v).value()});
      }
      return Value::object(std::move(members));
    }
    case T::binary:
    case T::discarded:
      break;
  }
  return Error("invalid type: binary or discarded value");
}

template <typename J>
Result<Value> convert_guarded(const J& j) {
  try {
    return convert(j, 0);
  } catch (const std::exception& e) {
    return Error(without_tag(e.what()));
  }
}

}  // namespace

Result<Value> parse(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    return Error("expected value at line 1 column 1");
  }
  // nlohmann's lexer takes a NUL byte for the end of the input and would
  // accept "{}\0junk"; raw NUL is never valid JSON (not even in a string).
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Error::format("control character NUL in JSON text at byte {}", nul);
  }
  try {
    Builder builder;
    const char* end = text.data() + text.size();
    bool ok = nlohmann::json::sax_parse(ShortWhitespaceIterator(text.data(), end), ShortWhitespaceIterator(end, end),
                                        &builder,
                                        nlohmann::json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    return builder.finish(ok);
  } catch (const std::bad_alloc&) {
    return Error("out of memory while parsing JSON");
  } catch (const std::exception& e) {
    return Error(without_tag(e.what()));
  }
}

Result<Value> from_nlohmann(const nlohmann::json& value) { return convert_guarded(value); }
Result<Value> from_nlohmann(const nlohmann::ordered_json& value) { return convert_guarded(value); }

}  // namespace sayloom::json
