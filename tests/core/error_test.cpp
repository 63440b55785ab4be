/*
 * Checks Error, which holds a chain of messages with the outermost first, and Result, which holds
 * either a value or an Error. context adds a new outer message and keeps any system code from the
 * innermost error. The "{}" format shows only the outermost message, while "{:?}", dbg and
 * long_form show the whole chain. Result::context wraps only failures and passes a value through
 * unchanged.
 */
#include "core/debug.hpp"
#include "core/error.hpp"
#include "core/os_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/case_name.hpp"

#include <cerrno>

namespace sayloom {
namespace {

// Needs at least one message, since back() becomes the innermost error. Wrapping runs from the
// inside out, so the first message ends up outermost.
Error chain_of(std::vector<std::string> messages) {
  // messages: outermost first
  Error e(messages.back());
  // rbegin() + 1 skips the innermost message, which the constructor has already used.
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) e = std::move(e).context(*it);
  return e;
}

struct LongFormCase {
  std::vector<std::string> chain;
  std::string expected;
};
// Names each case by the chain length, for example "3_messages", which is unique across this
// table.
void PrintTo(const LongFormCase& c, std::ostream* os) { *os << c.chain.size() << "_messages"; }

class ErrorLongFormTest : public ::testing::TestWithParam<LongFormCase> {};

TEST_P(ErrorLongFormTest, MatchesTheConvention) {
  const Error e = chain_of(GetParam().chain);
  EXPECT_EQ(e.long_form(), GetParam().expected);
  EXPECT_EQ(fmt::format("{:?}", e), GetParam().expected);
  EXPECT_EQ(dbg(e), GetParam().expected);
  EXPECT_EQ(fmt::format("{}", e), GetParam().chain.front());
}

// A single cause is written without an index, and two or more are numbered from 0. The index is
// right-aligned, so "10:" lines up with "    9:".
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorLongFormTest,
    ::testing::Values(
        LongFormCase{{"only"}, "only"},
        LongFormCase{{"write config", "disk full"}, "write config\n\nCaused by:\n    disk full"},
        LongFormCase{{"a", "b", "c"}, "a\n\nCaused by:\n    0: b\n    1: c"},
        LongFormCase{{"top", "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"},
                     "top\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n"
                     "    5: c5\n    6: c6\n    7: c7\n    8: c8\n    9: c9\n   10: c10"}),
    ::testing::PrintToStringParamName());

TEST(ErrorTest, ContextKeepsTheSystemCode) {
  // The code comes from the innermost os_error and survives two context calls, while message()
  // returns only the outermost text.
  const Error e = os_error(ENOENT).context("read config").context("load settings");
  EXPECT_TRUE(e.is_not_found());
  ASSERT_TRUE(e.code().has_value());
  EXPECT_EQ(e.code()->value(), ENOENT);
  EXPECT_EQ(e.message(), "load settings");
  EXPECT_EQ(e.chain().back(), "No such file or directory (os error 2)");
}

TEST(ErrorTest, OtherSystemErrorsAreNotNotFound) {
  EXPECT_FALSE(os_error(EACCES).is_not_found());
  EXPECT_EQ(os_error(EACCES).message(), "Permission denied (os error 13)");
  EXPECT_FALSE(Error("plain").is_not_found());
  EXPECT_FALSE(Error("plain").code().has_value());
}

TEST(ErrorTest, FormatBuildsTheMessage) {
  EXPECT_EQ(Error::format("status {}: {}", 404, "missing").message(), "status 404: missing");
}

TEST(ErrorTest, ContextOnCopyLeavesTheOriginal) {
  const Error inner("inner");
  // context on a const lvalue works on a copy, so inner keeps its one-message chain.
  const Error outer = inner.context("outer");
  EXPECT_EQ(inner.chain().size(), 1u);
  EXPECT_EQ(outer.chain(), (std::vector<std::string>{"outer", "inner"}));
}

TEST(ResultTest, ValueAndErrorPaths) {
  Result<int> good = 4;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  EXPECT_EQ(good.value_or(9), 4);

  Result<int> bad = Error("nope");
  // A Result converts to bool as ok().
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "nope");
  EXPECT_EQ(bad.value_or(9), 9);
}

TEST(ResultTest, ContextWrapsOnlyFailures) {
  Result<std::string> good = std::string("v");
  // context on a successful Result ignores its text and passes the value through.
  auto still_good = std::move(good).context("ignored");
  ASSERT_TRUE(still_good.ok());
  EXPECT_EQ(*still_good, "v");

  Result<std::string> bad = os_error(EACCES);
  auto wrapped = std::move(bad).context("open file");
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().long_form(), "open file\n\nCaused by:\n    Permission denied (os error 13)");
  EXPECT_EQ(wrapped.error().code()->value(), EACCES);
}

TEST(ResultTest, VoidResult) {
  // Result<void> is built from ok(), and it also passes context through untouched on success.
  Result<void> good = ok();
  EXPECT_TRUE(good.ok());
  EXPECT_TRUE(std::move(good).context("x").ok());
  Result<void> bad = Error("e");
  auto wrapped = std::move(bad).context("outer");
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().chain(), (std::vector<std::string>{"outer", "e"}));
}

}  // namespace
}  // namespace sayloom
