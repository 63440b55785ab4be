/*
 * Stores the dictation history as a JSON array in history.json with no copy in memory: each public
 * operation takes HISTORY_LOCK, reads or replaces or deletes the file, then releases it. Entries
 * are read and written through one static RecordSchema shared by the single-entry and whole-list
 * forms. Reading treats any read, encoding or parse failure as the empty list.
 */
#include "config/history.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/utf8.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "paths/paths.hpp"

namespace sayloom::config {

std::mutex HISTORY_LOCK;

namespace {

// The entries of history.json; any failure reads as the empty list.
// Needs HISTORY_LOCK.
std::vector<HistoryEntry> read_history_locked(const std::filesystem::path& path,
                                              platform::Files& files) {
  auto bytes = files.read_all(path);
  // Any failure gives the empty list rather than an error, so callers cannot tell a missing file
  // from a damaged one.
  if (!bytes.ok() || !is_valid_utf8(*bytes)) return {};
  auto entries = history_from_json(*bytes);
  if (!entries.ok()) return {};
  return std::move(entries).value();
}

}  // namespace

std::string history_id(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  using Wide = duration<long double, std::nano>;
  // The count is taken as long double first so the range test cannot overflow when the clock's
  // tick is coarser than a nanosecond; only an in-range value is converted to int64 nanoseconds,
  // e.g. the epoch plus one second gives "h-1000000000".
  const long double ns = duration_cast<Wide>(when.time_since_epoch()).count();
  std::int64_t count = 0;
  if (ns >= static_cast<long double>(std::numeric_limits<std::int64_t>::min()) &&
      ns < static_cast<long double>(std::numeric_limits<std::int64_t>::max())) {
    count = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  }
  return fmt::format("h-{}", count);
}

const json::RecordSchema<HistoryEntry>& history_entry_schema() {
  using json::field;
  // A function-local static, built once on first use; the field order here is the key order of
  // every written entry.
  static const json::RecordSchema<HistoryEntry> schema(
      "HistoryEntry", {
                          field("id", &HistoryEntry::id),
                          field("date", &HistoryEntry::date),
                          field("raw_text", &HistoryEntry::raw_text),
                          field("final_text", &HistoryEntry::final_text),
                          field("word_count", &HistoryEntry::word_count),
                          field("translated", &HistoryEntry::translated),
                      });
  return schema;
}

Result<HistoryEntry> history_entry_from_json(const json::Value& value) {
  return history_entry_schema().read(value);
}

Result<std::vector<HistoryEntry>> history_from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value.ok()) return std::move(value).error();
  return json::read_list(history_entry_schema(), *value);
}

nlohmann::ordered_json history_entry_to_value(const HistoryEntry& entry) {
  return history_entry_schema().write(entry);
}

Result<std::string> history_entry_to_json(const HistoryEntry& entry) {
  return json::to_compact(history_entry_to_value(entry));
}

Result<std::string> history_to_pretty_json(const std::vector<HistoryEntry>& entries) {
  return json::to_pretty(json::write_list(history_entry_schema(), entries));
}

std::filesystem::path history_file_path(const platform::Environment& env, platform::Files& files) {
  return paths::config_dir(env, files) / kHistoryFileName;
}

Result<void> append_history(HistoryEntry entry, const platform::Environment& env,
                            platform::Files& files) {
  // The lock spans read, change and write, so concurrent appends and clears in this process cannot
  // undo each other's changes.
  std::lock_guard lock(HISTORY_LOCK);
  const auto path = history_file_path(env, files);
  // Because an unreadable file reads as empty, appending over a damaged file replaces it with a
  // list holding only the new entry.
  std::vector<HistoryEntry> entries = read_history_locked(path, files);
  entries.insert(entries.begin(), std::move(entry));
  // Newest first, so the oldest entries are the ones dropped: 50 stored plus one new keeps the new
  // one and the first 49 old ones.
  if (entries.size() > kHistoryCap) entries.resize(kHistoryCap);

  auto text = history_to_pretty_json(entries);
  if (!text.ok()) return std::move(text).error().context("encode history");
  auto written = files.write_atomic(path, *text);
  if (!written.ok()) return std::move(written).error().context("write history.json");
  return {};
}

nlohmann::ordered_json cmd_get_history(const platform::Environment& env, platform::Files& files) {
  std::vector<HistoryEntry> entries;
  {
    std::lock_guard lock(HISTORY_LOCK);
    // Only the file read is under the lock; building the JSON array happens after it is released.
    entries = read_history_locked(history_file_path(env, files), files);
  }
  return json::write_list(history_entry_schema(), entries);
}

Result<void> cmd_clear_history(const platform::Environment& env, platform::Files& files) {
  std::lock_guard lock(HISTORY_LOCK);
  auto removed = files.remove(history_file_path(env, files));
  // A missing file counts as success, so clearing twice succeeds both times.
  if (!removed.ok() && !removed.error().is_not_found()) {
    return std::move(removed).error().context("delete history.json");
  }
  return {};
}

}  // namespace sayloom::config
