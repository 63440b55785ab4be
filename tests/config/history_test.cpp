// history.json: append with cap and order, listing, clearing, bad files,
// the atomic replacement and HISTORY_LOCK.
#include "config/history.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "json/write.hpp"
#include "platform/fake/posix/fake_env.hpp"
#include "platform/fake/posix/fake_files.hpp"

namespace sayloom::config {
namespace {

using platform::fake::FakeEnvironment;
using platform::fake::FakeFiles;
using platform::fake::FileOp;
using namespace std::chrono;

// Where history.json lives when HOME is /home/u, as the fixture sets.
const std::filesystem::path kFile = "/home/u/.config/Sayloom/history.json";

// Builds entry n: id "h-n", time 1'700'000'000 + n seconds plus the given nanoseconds, n as word
// count, and translated for odd n. Different n give different entries and ids.
HistoryEntry entry(int n, std::uint32_t nanos = 0) {
  const auto secs = sys_seconds(seconds(1'700'000'000 + n));
  HistoryEntry e;
  e.id = "h-" + std::to_string(n);
  e.date = UtcTimestamp{secs, nanos};
  e.raw_text = "raw " + std::to_string(n);
  e.final_text = "final " + std::to_string(n);
  e.word_count = static_cast<std::uint64_t>(n);
  e.translated = n % 2 == 1;
  return e;
}

// Entries first to first + count - 1 in ascending order.
std::vector<HistoryEntry> entries(int first, int count) {
  std::vector<HistoryEntry> out;
  for (int i = first; i < first + count; ++i) out.push_back(entry(i));
  return out;
}

class History : public testing::Test {
 protected:
  // Parses what is now stored at kFile. A missing file becomes empty text and fails the EXPECT; an
  // empty vector is returned then.
  std::vector<HistoryEntry> stored() const {
    auto r = history_from_json(files.content(kFile).value_or(""));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : std::vector<HistoryEntry>{};
  }
  // Ids in the order cmd_get_history lists them, read from its JSON objects.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& e : cmd_get_history(env, files)) ids.push_back(e["id"].get<std::string>());
    return ids;
  }

  FakeEnvironment env{{"HOME", "/home/u"}};
  FakeFiles files;
};

// The fraction is written to fit the nanoseconds: 120'000'000 gives ".120". raw_text's quotes and
// newline are escaped while its slash and non-ASCII bytes are not, and the text ends at "]" with
// no newline.
TEST_F(History, FirstAppendWritesThePrettyForm) {
  HistoryEntry e = entry(1, 120'000'000);
  e.raw_text = "a \"q\" / \xC3\xA9\n";
  ASSERT_TRUE(append_history(e, env, files).ok());
  EXPECT_EQ(files.content(kFile),
            "[\n"
            "  {\n"
            "    \"id\": \"h-1\",\n"
            "    \"date\": \"2023-11-14T22:13:21.120Z\",\n"
            "    \"raw_text\": \"a \\\"q\\\" / \xC3\xA9\\n\",\n"
            "    \"final_text\": \"final 1\",\n"
            "    \"word_count\": 1,\n"
            "    \"translated\": true\n"
            "  }\n"
            "]");
  EXPECT_EQ(stored(), std::vector<HistoryEntry>{e});
  EXPECT_TRUE(files.calls(FileOp::WriteWhole).empty()) << "replaced atomically";
}

// The new entry comes first: h-2's closing brace is followed by a comma line and then h-1.
TEST_F(History, TwoEntriesAreJoinedByACommaLine) {
  ASSERT_TRUE(append_history(entry(1), env, files).ok());
  ASSERT_TRUE(append_history(entry(2), env, files).ok());
  const std::string text = *files.content(kFile);
  EXPECT_NE(text.find("    \"translated\": false\n  },\n  {\n    \"id\": \"h-1\","),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), ']');
}

// Compact form. A single nanosecond needs all nine fraction digits, and the listing of a one-entry
// file is that entry inside brackets.
TEST_F(History, CompactForms) {
  const HistoryEntry e = entry(2, 1);
  EXPECT_EQ(*history_entry_to_json(e),
            R"({"id":"h-2","date":"2023-11-14T22:13:22.000000001Z","raw_text":"raw 2",)"
            R"("final_text":"final 2","word_count":2,"translated":false})");
  ASSERT_TRUE(append_history(e, env, files).ok());
  EXPECT_EQ(*json::to_compact(cmd_get_history(env, files)), "[" + *history_entry_to_json(e) + "]");
}

// Fifty stored plus one appended: the new entry goes in front and the oldest (last) stored one is
// dropped, keeping kHistoryCap entries.
TEST_F(History, FiftyAndOneKeepsTheNewestFifty) {
  auto old = entries(0, 50);
  files.put(kFile, *history_to_pretty_json(old));
  ASSERT_TRUE(append_history(entry(100), env, files).ok());
  auto now = stored();
  ASSERT_EQ(now.size(), kHistoryCap);
  EXPECT_EQ(now.front(), entry(100));
  EXPECT_EQ(now[1], old[0]);
  EXPECT_EQ(now.back(), old[48]) << "the previously last entry is gone";
}

// Listing does not cut a longer file, but the next append keeps the new entry plus the first 49
// stored ones.
TEST_F(History, SixtyByHandAreListedThenCut) {
  auto old = entries(0, 60);
  files.put(kFile, *history_to_pretty_json(old));
  EXPECT_EQ(cmd_get_history(env, files).size(), 60u);
  ASSERT_TRUE(append_history(entry(100), env, files).ok());
  auto now = stored();
  ASSERT_EQ(now.size(), 50u);
  EXPECT_EQ(now.front(), entry(100));
  EXPECT_EQ(std::vector<HistoryEntry>(now.begin() + 1, now.end()),
            std::vector<HistoryEntry>(old.begin(), old.begin() + 49));
}

// After 55 appends, the newest is h-54 and h-0 to h-4 have been dropped.
TEST_F(History, ManyAppendsStayNewestFirst) {
  for (int i = 0; i < 55; ++i) ASSERT_TRUE(append_history(entry(i), env, files).ok());
  auto ids = listed_ids();
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids.front(), "h-54");
  EXPECT_EQ(ids.back(), "h-5");
}

// An offset time is converted to UTC: 14:34:56.5 at +02:00 is listed as 12:34:56.500Z. The unknown
// key is skipped, leaving six members, and the next append rewrites the file without it.
TEST_F(History, OffsetDatesAreReadAsUtcAndWrittenBackWithZ) {
  files.put(kFile, R"([{"id": "h-1", "date": "2024-05-01T14:34:56.5+02:00", "raw_text": "r",
                        "final_text": "f", "word_count": 0, "translated": false, "extra": [1]}])");
  auto listed = cmd_get_history(env, files);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["date"], "2024-05-01T12:34:56.500Z");
  EXPECT_EQ(listed[0].size(), 6u) << "unknown keys are skipped";
  ASSERT_TRUE(append_history(entry(2), env, files).ok());
  const std::string text = *files.content(kFile);
  EXPECT_NE(text.find("\"date\": \"2024-05-01T12:34:56.500Z\""), std::string::npos) << text;
  EXPECT_EQ(text.find("extra"), std::string::npos) << "dropped at the next append";
}

// An entry may also be a positional array of exactly six values; five or seven are rejected with
// the messages checked below.
TEST_F(History, ArrayFormOfAnEntryHasExactlySixElements) {
  files.put(kFile, R"([["h-1", "2024-05-01T12:00:00Z", "r", "f", 3, true]])");
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"h-1"});

  auto five = history_from_json(R"([["h-1", "2024-05-01T12:00:00Z", "r", "f", 3]])");
  ASSERT_FALSE(five.ok());
  EXPECT_EQ(five.error().message(),
            "invalid length 5, expected struct HistoryEntry with 6 elements");
  auto seven = history_from_json(R"([["h-1", "2024-05-01T12:00:00Z", "r", "f", 3, true, 1]])");
  ASSERT_FALSE(seven.ok());
  EXPECT_EQ(seven.error().message(), "invalid length 7, expected fewer elements in array");
}

// One unreadable history text, with the expected reader message, or empty when only the listing
// and append behaviour is checked.
struct ReadCase {
  const char* name;
  std::string text;
  std::string message;  // empty: only "unreadable" is checked
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Wraps member text in an array holding one object.
std::string one_entry(const std::string& members) { return "[{" + members + "}]"; }
// Every member except translated, so cases can add their own.
const std::string kGoodMembers =
    R"("id": "h-1", "date": "2024-05-01T12:00:00Z", "raw_text": "r", "final_text": "f", "word_count": 3)";

class UnreadableHistory : public History, public testing::WithParamInterface<ReadCase> {};

// An unreadable file lists as an empty array, and the next append replaces it with just the new
// entry; the old content is lost.
TEST_P(UnreadableHistory, ListsEmptyAndTheNextAppendKeepsOnlyTheNewEntry) {
  const auto& c = GetParam();
  files.put(kFile, c.text);
  if (!c.message.empty()) {
    auto r = history_from_json(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(cmd_get_history(env, files), nlohmann::ordered_json::array());
  EXPECT_EQ(*json::to_compact(cmd_get_history(env, files)), "[]");
  ASSERT_TRUE(append_history(entry(9), env, files).ok());
  EXPECT_EQ(stored(), std::vector<HistoryEntry>{entry(9)});
}

// The too_big word count is one more than the largest u64. In one_bad_entry_of_two, substr cuts
// the complete first object out of its one-entry text: one_entry(kGoodMembers).size() + 18 equals
// the object's length, since the added translated member is 20 characters and the removed brackets
// are 2. The file holds one good entry and one empty object, and the whole file is rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableHistory,
    testing::Values(
        ReadCase{"no_translated", one_entry(kGoodMembers), "missing field `translated`"},
        ReadCase{"word_count_float", one_entry(R"("id": "h-1", "date": "2024-05-01T12:00:00Z",
            "raw_text": "r", "final_text": "f", "word_count": 3.0, "translated": true)"),
                 "invalid type: floating point `3.0`, expected u64"},
        ReadCase{"word_count_negative", one_entry(R"("id": "h-1", "date": "2024-05-01T12:00:00Z",
            "raw_text": "r", "final_text": "f", "word_count": -1, "translated": true)"),
                 "invalid value: integer `-1`, expected u64"},
        ReadCase{"word_count_too_big", one_entry(R"("id": "h-1", "date": "2024-05-01T12:00:00Z",
            "raw_text": "r", "final_text": "f", "word_count": 18446744073709551616, "translated": true)"),
                 ""},
        ReadCase{"translated_null", one_entry(kGoodMembers + R"(, "translated": null)"),
                 "invalid type: null, expected a boolean"},
        ReadCase{"bad_date", one_entry(R"("id": "h-1", "date": "yesterday", "raw_text": "r",
            "final_text": "f", "word_count": 3, "translated": true)"),
                 "invalid value: string \"yesterday\", expected an RFC 3339 date and time"},
        ReadCase{"date_number", one_entry(R"("id": "h-1", "date": 1714564800, "raw_text": "r",
            "final_text": "f", "word_count": 3, "translated": true)"),
                 "invalid type: integer `1714564800`, expected an RFC 3339 date and time"},
        ReadCase{"duplicate_key", one_entry(kGoodMembers + R"(, "translated": true, "id": "x")"),
                 "duplicate field `id`"},
        ReadCase{"element_not_record", "[1]",
                 "invalid type: integer `1`, expected struct HistoryEntry"},
        ReadCase{"top_level_object", "{\"entries\": []}", "invalid type: map, expected a sequence"},
        ReadCase{"text_after_array", "[] x", ""}, ReadCase{"byte_order_mark", "\xEF\xBB\xBF[]", ""},
        ReadCase{"truncated", "[{\"id\": \"h-", ""}, ReadCase{"invalid_utf8", "[\"\xFF\"]", ""},
        ReadCase{"binary", std::string("\x00\x01\x02\x03\xFE", 5), ""},
        ReadCase{"deep_nesting", std::string(200000, '['), "recursion limit exceeded"},
        ReadCase{"one_bad_entry_of_two",
                 "[" +
                     one_entry(kGoodMembers + R"(, "translated": true)")
                         .substr(1, one_entry(kGoodMembers).size() + 18) +
                     ", {}]",
                 "missing field `id`"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A 4 MB text in one entry is still read and listed.
TEST_F(History, HugeFileIsReadWithoutTrouble) {
  std::vector<HistoryEntry> big = entries(0, 3);
  big[0].final_text = std::string(4'000'000, 'w');
  files.put(kFile, *history_to_pretty_json(big));
  EXPECT_EQ(cmd_get_history(env, files).size(), 3u);
}

// Clearing deletes the file, so the next listing is an empty array.
TEST_F(History, ClearDeletesTheFileAndRepliesSuccess) {
  ASSERT_TRUE(append_history(entry(1), env, files).ok());
  ASSERT_TRUE(cmd_clear_history(env, files).ok());
  EXPECT_FALSE(files.content(kFile).has_value());
  EXPECT_EQ(cmd_get_history(env, files), nlohmann::ordered_json::array());
}

TEST_F(History, ClearWithoutAFileIsSuccess) {
  ASSERT_TRUE(cmd_clear_history(env, files).ok());
  EXPECT_EQ(cmd_get_history(env, files).size(), 0u);
}

// A failed delete reports "delete history.json" with the OS error text in the chain's second part,
// and the entries remain.
TEST_F(History, ClearThatCannotDeleteReportsTheFailure) {
  ASSERT_TRUE(append_history(entry(1), env, files).ok());
  files.fail(FileOp::Remove, EACCES, kFile, 1);
  auto r = cmd_clear_history(env, files);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "delete history.json");
  ASSERT_EQ(r.error().chain().size(), 2u);
  EXPECT_NE(r.error().chain()[1].find("os error 13"), std::string::npos);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"h-1"}) << "the history is still there";
}

// The failure is injected at the whole atomic write, its temp write and its rename; each leaves
// the first append's text unchanged and no other file behind.
TEST_F(History, FailedWriteKeepsTheOldFile) {
  ASSERT_TRUE(append_history(entry(1), env, files).ok());
  const std::string before = *files.content(kFile);
  for (FileOp op : {FileOp::WriteAtomic, FileOp::AtomicTempWrite, FileOp::AtomicRename}) {
    files.fail(op, ENOSPC, std::nullopt, 1);
    auto r = append_history(entry(2), env, files);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "write history.json");
    EXPECT_EQ(r.error().chain().size(), 2u);
    EXPECT_EQ(files.content(kFile), before);
    EXPECT_EQ(files.file_paths(), std::vector<std::filesystem::path>{kFile});
  }
}

// A byte that cannot be encoded makes the append fail with "encode history" before anything is
// written.
TEST_F(History, UnencodableEntryIsAnEncodeError) {
  ASSERT_TRUE(append_history(entry(1), env, files).ok());
  const std::string before = *files.content(kFile);
  HistoryEntry bad = entry(2);
  bad.final_text = "\xC3";
  auto r = append_history(bad, env, files);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "encode history");
  EXPECT_EQ(files.content(kFile), before);
}

// The hook runs on each file operation. The filter keeps operations on history.json plus the temp
// writes, whose paths have another name. For each kept operation, another thread tries
// HISTORY_LOCK; if it gets the lock, the operation ran without it.
TEST_F(History, EveryFileOperationRunsUnderTheLock) {
  std::vector<std::string> unlocked;
  files.set_hook([&](FileOp op, const std::filesystem::path& path) {
    if (path.filename() != "history.json" && op != FileOp::AtomicTempWrite) return;
    // Ask from another thread: try_lock by the owner itself would be undefined.
    bool free = std::async(std::launch::async, [] {
                  if (!HISTORY_LOCK.try_lock()) return false;
                  HISTORY_LOCK.unlock();
                  return true;
                }).get();
    if (free) unlocked.push_back(platform::fake::to_string(op));
  });
  ASSERT_TRUE(append_history(entry(1), env, files).ok());
  cmd_get_history(env, files);
  ASSERT_TRUE(cmd_clear_history(env, files).ok());
  // gtest only evaluates the streamed message when the check fails, so front() is never called on
  // an empty vector.
  EXPECT_TRUE(unlocked.empty()) << unlocked.front();
  // Proves the hook really ran over the appends, the listing and the clear.
  EXPECT_GE(files.calls().size(), 4u);
}

// Eight threads append five entries each. The 40 entries stay under the cap of 50, so all must
// remain, and t * 100 + i makes every id distinct.
TEST_F(History, ConcurrentAppendsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(append_history(entry(t * 100 + i), env, files).ok());
    });
  }
  for (auto& th : threads) th.join();
  auto ids = listed_ids();
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  // After sorting, no two neighbouring ids may be equal, so no entry was duplicated.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// history_id is "h-" followed by the signed nanosecond count since the epoch, so an instant before
// the epoch gives "h--5".
TEST(HistoryId, NanosecondsSinceTheEpoch) {
  EXPECT_EQ(history_id(system_clock::time_point{}), "h-0");
  const auto t = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(1'700'000'000) + nanoseconds(123'456'789)));
  EXPECT_EQ(history_id(t), "h-1700000000123456789");
  EXPECT_EQ(history_id(system_clock::time_point(nanoseconds(-5))), "h--5");
}

}  // namespace
}  // namespace sayloom::config
