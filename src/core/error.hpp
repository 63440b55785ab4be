// Error values: a chain of messages, outermost first.
//
// Every fallible operation returns `Result<T>`; a step wraps the failure of
// the step below with a short context phrase (`.context("write config")`) or a
// formatted message. The short form is the outermost message (what a command
// replies to a page and what `{}` prints); the long form adds the causes under
// "Caused by:" (what `{:?}` prints). Values only: no exceptions cross a module
// boundary.
//
// Threads: plain values, safe to move between threads; no locks.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace sayloom {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // An error from a system call; `code` stays queryable (for example to tell a
  // missing file from another failure) however many contexts are added on top.
  static Error from_code(std::error_code code, std::string message = {}) {
    Error e(message.empty() ? code.message() : std::move(message));
    e.code_ = code;
    return e;
  }
  static Error from_errno(int errnum, std::string message = {}) {
    return from_code(std::error_code(errnum, std::generic_category()), std::move(message));
  }

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // Wraps this error: `phrase` becomes the new outermost message.
  Error context(std::string phrase) && {
    chain_.insert(chain_.begin(), std::move(phrase));
    return std::move(*this);
  }
  Error context(std::string phrase) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(phrase));
  }

  // Outermost message: the short form.
  const std::string& message() const { return chain_.front(); }
  // The outermost message, taken out of an error that is done with (no
  // copy, however long the message is).
  std::string into_message() && { return std::move(chain_.front()); }
  // Every message, outermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // The system error code of the innermost system failure, if any.
  std::optional<std::error_code> code() const { return code_; }
  bool is_not_found() const {
    return code_ && *code_ == std::errc::no_such_file_or_directory;
  }

  std::string long_form() const {
    std::string out;
    write_long_form(std::back_inserter(out));
    return out;
  }

  // The long form, written straight to `out` (a message of any size is
  // not copied on its way).
  template <typename Out>
  Out write_long_form(Out out) const {
    out = write_text(out, chain_.front());
    if (chain_.size() == 1) return out;
    out = write_text(out, "\n\nCaused by:");
    if (chain_.size() == 2) {
      out = write_text(out, "\n    ");
      return write_text(out, chain_[1]);
    }
    for (std::size_t i = 1; i < chain_.size(); ++i) {
      // fmt::format is compiled in the library; fmt::format_to on `out` would
      // compile {fmt}'s whole formatting engine into every file that prints
      // an error.
      out = write_text(out, fmt::format("\n{:>5}: ", i - 1));
      out = write_text(out, chain_[i]);
    }
    return out;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.chain_ == b.chain_; }

 private:
  template <typename Out>
  static Out write_text(Out out, std::string_view text) {
    return std::copy(text.begin(), text.end(), out);
  }

  std::vector<std::string> chain_;
  std::optional<std::error_code> code_;
};

// Result<T>: a value or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }
  T value_or(T fallback) && { return ok() ? std::get<0>(std::move(v_)) : std::move(fallback); }

  // Wraps a failure with a context phrase; a value passes through unchanged.
  Result context(std::string phrase) && {
    if (ok()) return std::move(*this);
    return std::get<1>(std::move(v_)).context(std::move(phrase));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(!ok()); return *error_; }
  Error&& error() && { assert(!ok()); return std::move(*error_); }

  Result context(std::string phrase) && {
    if (ok()) return {};
    return std::move(*error_).context(std::move(phrase));
  }

 private:
  std::optional<Error> error_;
};

inline Result<void> ok() { return {}; }

}  // namespace sayloom

// {} prints the short form, {:?} the long form.
template <>
struct fmt::formatter<sayloom::Error> {
  bool debug = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '?') {
      debug = true;
      ++it;
    }
    return it;
  }
  template <typename FormatContext>
  auto format(const sayloom::Error& e, FormatContext& ctx) const {
    if (debug) return e.write_long_form(ctx.out());
    const std::string& message = e.message();
    return std::copy(message.begin(), message.end(), ctx.out());
  }
};
