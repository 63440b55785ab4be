/*
 * Tests RecordSchema reading and writing a Sample, as well as the helpers struct_elements_expected
 * and float_text. sample_schema builds one static schema whose field order is the declaration
 * order, and when_absent gives values for missing keys. read_text parses the text and hands the
 * Value to that schema, so parse errors and reader errors come back in one Result. The reader
 * accepts either an object keyed by field name or an array in field order, and each failure case
 * pins the exact message text.
 */
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/case_name.hpp"
#include "json/parse.hpp"

namespace sayloom::json {
namespace {

// A small record with one field of each kind and each kind of absence.
struct Sample {
  std::string name;                    // required
  bool flag = false;                   // required
  std::optional<std::string> note;     // optional: none when absent (object form only)
  std::uint64_t count = 0;             // 7 when absent
  std::vector<std::string> tags;       // [] when absent
  std::optional<std::uint64_t> limit;  // none when absent, in both forms
  // Defaulted equality lets a whole record be compared in one EXPECT_EQ.
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The function-local static builds the schema once, on first use. The field order here sets both
// the positions in the array form and the key order that write emits.
const RecordSchema<Sample>& sample_schema() {
  // note has no when_absent, so in the array form its slot must be there (["n", true] fails),
  // while count, tags and limit may be left off the end.
  static const RecordSchema<Sample> schema(
      "Sample", {
                    field("name", &Sample::name),
                    field("flag", &Sample::flag),
                    field("note", &Sample::note),
                    field("count", &Sample::count, when_absent(std::uint64_t{7})),
                    field("tags", &Sample::tags, when_absent(std::vector<std::string>{})),
                    field("limit", &Sample::limit, when_absent(std::optional<std::uint64_t>{})),
                });
  return schema;
}

// A parse failure is returned as it is, so its message reaches the caller unchanged.
Result<Sample> read_text(const std::string& text) {
  auto v = parse(text);
  if (!v.ok()) return std::move(v).error();
  return sample_schema().read(*v);
}

struct MessageCase {
  const char* text;
  const char* message;
};

class ReaderMessages : public testing::TestWithParam<MessageCase> {};

// Only one error comes back for each text, so each case lists exactly one expected message.
TEST_P(ReaderMessages, ExactText) {
  auto r = read_text(GetParam().text);
  ASSERT_FALSE(r.ok()) << GetParam().text;
  EXPECT_EQ(r.error().message(), GetParam().message) << GetParam().text;
}

// Values of the wrong kind are described by kind: integers and floats in backticks, strings with
// JSON escapes, and floats with the ".0" that float_text writes. A negative count is a wrong
// value, not a wrong type. In the array form, too few elements name the full field count of 6,
// while too many say "fewer elements".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderMessages,
    testing::Values(
        // not a record
        MessageCase{"null", "invalid type: null, expected struct Sample"},
        MessageCase{"true", "invalid type: boolean `true`, expected struct Sample"},
        MessageCase{"3", "invalid type: integer `3`, expected struct Sample"},
        MessageCase{"-3", "invalid type: integer `-3`, expected struct Sample"},
        MessageCase{"3.5", "invalid type: floating point `3.5`, expected struct Sample"},
        MessageCase{"\"x\"", "invalid type: string \"x\", expected struct Sample"},
        // kind texts in fields
        MessageCase{R"({"name": null})", "invalid type: null, expected a string"},
        MessageCase{R"({"name": false})", "invalid type: boolean `false`, expected a string"},
        MessageCase{R"({"name": 12})", "invalid type: integer `12`, expected a string"},
        MessageCase{R"({"name": 3.0})", "invalid type: floating point `3.0`, expected a string"},
        MessageCase{R"({"name": []})", "invalid type: sequence, expected a string"},
        MessageCase{R"({"name": {}})", "invalid type: map, expected a string"},
        MessageCase{R"({"name": "n", "flag": "x"})",
                    "invalid type: string \"x\", expected a boolean"},
        MessageCase{R"({"name": "n", "flag": "a\"b\\c\n"})",
                    R"(invalid type: string "a\"b\\c\n", expected a boolean)"},
        MessageCase{R"({"name": "n", "flag": null})", "invalid type: null, expected a boolean"},
        MessageCase{R"({"name": "n", "flag": true, "note": 1})",
                    "invalid type: integer `1`, expected a string"},
        MessageCase{R"({"name": "n", "flag": true, "tags": "x"})",
                    "invalid type: string \"x\", expected a sequence"},
        MessageCase{R"({"name": "n", "flag": true, "tags": {}})",
                    "invalid type: map, expected a sequence"},
        MessageCase{R"({"name": "n", "flag": true, "tags": ["a", 2]})",
                    "invalid type: integer `2`, expected a string"},
        MessageCase{R"({"name": "n", "flag": true, "tags": null})",
                    "invalid type: null, expected a sequence"},
        MessageCase{R"({"name": "n", "flag": true, "count": null})",
                    "invalid type: null, expected u64"},
        MessageCase{R"({"name": "n", "flag": true, "count": 3.0})",
                    "invalid type: floating point `3.0`, expected u64"},
        MessageCase{R"({"name": "n", "flag": true, "count": -1})",
                    "invalid value: integer `-1`, expected u64"},
        MessageCase{R"({"name": "n", "flag": true, "count": "3"})",
                    "invalid type: string \"3\", expected u64"},
        MessageCase{R"({"name": "n", "flag": true, "limit": 1.5})",
                    "invalid type: floating point `1.5`, expected u64"},
        // missing and duplicate fields
        MessageCase{"{}", "missing field `name`"},
        MessageCase{R"({"name": "n"})", "missing field `flag`"},
        MessageCase{R"({"flag": true})", "missing field `name`"},
        MessageCase{R"({"name": "n", "name": "m", "flag": true})", "duplicate field `name`"},
        MessageCase{R"({"name": "n", "flag": true, "tags": [], "tags": []})",
                    "duplicate field `tags`"},
        // the first problem in document order wins
        MessageCase{R"({"name": 1, "name": "n"})", "invalid type: integer `1`, expected a string"},
        MessageCase{R"({"name": "n", "name": 1})", "duplicate field `name`"},
        MessageCase{R"({"flag": 1})", "invalid type: integer `1`, expected a boolean"},
        // keys are matched with their case
        MessageCase{R"({"Name": "n", "flag": true})", "missing field `name`"},
        // array form
        MessageCase{"[]", "invalid length 0, expected struct Sample with 6 elements"},
        MessageCase{R"(["n"])", "invalid length 1, expected struct Sample with 6 elements"},
        MessageCase{R"(["n", true])", "invalid length 2, expected struct Sample with 6 elements"},
        MessageCase{R"(["n", true, null, 1, [], null, 9])",
                    "invalid length 7, expected fewer elements in array"},
        MessageCase{R"([1, true, null])", "invalid type: integer `1`, expected a string"},
        MessageCase{R"(["n", true, null, 1, [], null, "x", "y"])",
                    "invalid length 8, expected fewer elements in array"}),
    test::named_by(&MessageCase::message));

// Unknown keys are skipped even when repeated or nested, and every absent field takes its
// when_absent value, or none for note.
TEST(Reader, ObjectFormTakesValuesForAbsenceAndSkipsUnknownKeys) {
  auto r = read_text(
      R"({"extra": {"deep": [1, {"x": null}], "x": 1, "x": 2}, "flag": true, "name": "n",
          "extra": 5})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, (Sample{"n", true, std::nullopt, 7, {}, std::nullopt}));
}

// An explicit null in an optional field gives none, just as leaving the key out does.
TEST(Reader, OptionalFieldsTakeNullAsNone) {
  auto r = read_text(R"({"name": "n", "flag": false, "note": null, "limit": null})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->note, std::nullopt);
  EXPECT_EQ(r->limit, std::nullopt);
  r = read_text(R"({"name": "n", "flag": false, "note": "hi", "limit": 4})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->note, "hi");
  EXPECT_EQ(r->limit, 4u);
}

TEST(Reader, ArrayFormInDeclarationOrder) {
  // All six positions fill the fields in declaration order, and the u64 maximum fits in count.
  auto full = read_text(R"(["n", true, "note", 18446744073709551615, ["a", "b"], 3])");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(*full, (Sample{"n", true, "note", 18446744073709551615u, {"a", "b"}, 3}));

  // The tail after the optional third element may be left off.
  auto short_form = read_text(R"(["n", true, null])");
  ASSERT_TRUE(short_form.ok()) << short_form.error().message();
  EXPECT_EQ(*short_form, (Sample{"n", true, std::nullopt, 7, {}, std::nullopt}));
}

TEST(Reader, UnknownValueMustStillBeWellFormed) {
  // The malformed value makes the whole text fail, even though it sits under a key the schema
  // would skip.
  EXPECT_FALSE(read_text(R"({"name": "n", "flag": true, "x": [1,}])").ok());
}

// read_list needs an array; each element of it may use either the object form or the array form,
// as the two elements below show.
TEST(Reader, ReadListNamesASequence) {
  auto v = parse(R"({"a": 1})");
  ASSERT_TRUE(v.ok());
  auto r = read_list(sample_schema(), *v);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid type: map, expected a sequence");

  v = parse(R"([{"name": "a", "flag": true}, ["b", false, null]])");
  ASSERT_TRUE(v.ok());
  auto list = read_list(sample_schema(), *v);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].name, "b");
}

TEST(Writer, RecordInDeclarationOrder) {
  Sample s{"n", true, std::nullopt, 2, {"x"}, 5};
  // write emits every field in schema order, with null for a none optional.
  EXPECT_EQ(sample_schema().write(s).dump(),
            R"({"name":"n","flag":true,"note":null,"count":2,"tags":["x"],"limit":5})");
}

TEST(Messages, SingleElementStruct) {
  // The noun is singular only for a count of 1.
  EXPECT_EQ(struct_elements_expected("R", 1), "struct R with 1 element");
  EXPECT_EQ(struct_elements_expected("Config", 14), "struct Config with 14 elements");
}

struct FloatCase {
  double value;
  const char* text;
};

class FloatText : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, ShortestDigitsWithPointOrExponent) {
  EXPECT_EQ(float_text(GetParam().value), GetParam().text);
}

// Whole floats keep a trailing ".0". Exponent form starts between 1e-5 and 1e-6 on the small side
// and between 1e15 and 1e16 on the large side. 2^64 as a double prints with its shortest
// round-trip digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatText,
    testing::Values(FloatCase{3.5, "3.5"}, FloatCase{3.0, "3.0"}, FloatCase{-1.0, "-1.0"},
                    FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{0.1, "0.1"},
                    FloatCase{0.001, "0.001"}, FloatCase{1e-5, "0.00001"}, FloatCase{1e-6, "1e-6"},
                    FloatCase{1.5e-7, "1.5e-7"}, FloatCase{1e15, "1000000000000000.0"},
                    FloatCase{1e16, "1e16"}, FloatCase{1e17, "1e17"}, FloatCase{1e21, "1e21"},
                    FloatCase{123.456, "123.456"},
                    FloatCase{18446744073709551616.0, "1.8446744073709552e19"}),
    test::named_by(&FloatCase::text));

}  // namespace
}  // namespace sayloom::json
