/*
 * Checks the two JSON text writers. to_pretty indents by two spaces and puts one member or element
 * on each line, and to_compact writes no whitespace at all. Both return a result that holds an
 * error value, not text, when a string is not valid UTF-8. ordered_json objects keep the order of
 * insertion, while plain nlohmann::json objects come out sorted by key. Escaping covers only the
 * quote, the backslash and control characters.
 */
#include "json/write.hpp"

#include <gtest/gtest.h>

#include "core/case_name.hpp"

namespace sayloom::json {
namespace {

TEST(Write, PrettyLayout) {
  // ordered_json keeps insertion order, so "b" must print before "a". The empty array "e" and
  // empty object "o" must each stay on one line as [] and {}.
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["b"] = "x";
  v["a"] = nlohmann::ordered_json::array({"p", "q"});
  v["e"] = nlohmann::ordered_json::array();
  v["o"] = nlohmann::ordered_json::object();
  v["n"] = nullptr;
  v["t"] = true;
  // An unsigned value must print as a plain number, the same as a signed one.
  v["u"] = 42u;
  // An object inside an array checks that indentation grows by two spaces for each level of
  // nesting.
  v["l"] = nlohmann::ordered_json::array({nlohmann::ordered_json{{"k", 1}}});
  auto r = to_pretty(v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r,
            "{\n"
            "  \"b\": \"x\",\n"
            "  \"a\": [\n"
            "    \"p\",\n"
            "    \"q\"\n"
            "  ],\n"
            "  \"e\": [],\n"
            "  \"o\": {},\n"
            "  \"n\": null,\n"
            "  \"t\": true,\n"
            "  \"u\": 42,\n"
            "  \"l\": [\n"
            "    {\n"
            "      \"k\": 1\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(Write, CompactLayoutAndMapsInNameOrder) {
  // Plain nlohmann::json keeps object keys sorted by byte value, so "Beta" comes first: 'B' is
  // 0x42 and 'a' is 0x61.
  nlohmann::json map = {{"zeta", 1}, {"alpha", {1, 2}}, {"Beta", "b"}};
  auto r = to_compact(map);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, R"({"Beta":"b","alpha":[1,2],"zeta":1})");
  // An empty top-level array also stays on one line in pretty output.
  EXPECT_EQ(*to_pretty(nlohmann::json::array()), "[]");
}

struct EscapeCase {
  std::string text;
  std::string json;
};

class WriteEscapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(WriteEscapes, OnlyWhatJsonRequires) {
  auto r = to_compact(nlohmann::json(GetParam().text));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteEscapes,
    testing::Values(EscapeCase{"a/b", "\"a/b\""},
                    EscapeCase{"\xC3\xA9\xE2\x86\x92", "\"\xC3\xA9\xE2\x86\x92\""},
                    EscapeCase{"\"\\", R"("\"\\")"}, EscapeCase{"\n\r\t\b\f", R"("\n\r\t\b\f")"},
                    EscapeCase{std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
                    EscapeCase{std::string(1, '\0'), R"("\u0000")"}, EscapeCase{"\x7f", "\"\x7f\""},
                    EscapeCase{"<>&'", "\"<>&'\""}),
    test::named_by(&EscapeCase::text));

TEST(Write, InvalidUtf8IsAnErrorValue) {
  // Each string here is invalid UTF-8: a bad lead byte, a sequence cut off at the end, and an
  // encoded surrogate.
  for (const char* bad : {"\xFF", "a\xC3", "\xED\xA0\x80"}) {
    auto r = to_compact(nlohmann::json(bad));
    ASSERT_FALSE(r.ok()) << bad;
    // rfind(prefix, 0) tests whether the message starts with a prefix, so this asserts the message
    // does not begin with "[json".
    EXPECT_EQ(r.error().message().rfind("[json", 0), std::string::npos);
    // The pretty writer must also fail when the bad string is nested inside an array.
    EXPECT_FALSE(to_pretty(nlohmann::ordered_json::array({bad})).ok());
  }
}

}  // namespace
}  // namespace sayloom::json
