// The dictation history: history.json in the settings directory, newest
// entry first, at most kHistoryCap entries after every append.
//
// There is no copy in memory; every operation reads or writes the file while
// holding HISTORY_LOCK. A missing or unreadable file (not valid UTF-8, not one
// JSON array, an unreadable entry, text after the array) reads as the empty
// list. Entries follow the record rules of json/record.hpp with all six keys
// required; `date` is RFC 3339 with any offset (converted to UTC),
// `word_count` a non-negative 64-bit integer.
//
// Threads: append_history runs on the runtime worker of the transcription
// job; cmd_get_history and cmd_clear_history on the main thread. Each takes
// HISTORY_LOCK around its read-write (or delete) and no other lock; file
// calls are plain blocking calls on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "config/rfc3339.hpp"
#include "core/error.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"

namespace sayloom::config {

struct HistoryEntry {
  std::string id;          // "h-" + nanoseconds since the epoch at creation
  UtcTimestamp date;       // the same instant
  std::string raw_text;    // transcript as the speech service returned it
  std::string final_text;  // the delivered text
  std::uint64_t word_count = 0;
  bool translated = false;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

inline constexpr std::size_t kHistoryCap = 50;
inline constexpr std::string_view kHistoryFileName = "history.json";

// Guards every access to history.json in this process.
extern std::mutex HISTORY_LOCK;

// "h-<nanoseconds since 1970-01-01T00:00:00Z>", 0 when the instant does not
// fit a signed 64-bit count.
std::string history_id(std::chrono::system_clock::time_point when);

const json::RecordSchema<HistoryEntry>& history_entry_schema();

// One entry from a parsed value; the whole file from its text.
Result<HistoryEntry> history_entry_from_json(const json::Value& value);
Result<std::vector<HistoryEntry>> history_from_json(std::string_view text);

nlohmann::ordered_json history_entry_to_value(const HistoryEntry& entry);
// One entry in the compact form.
Result<std::string> history_entry_to_json(const HistoryEntry& entry);
// The pretty form of history.json (no final line feed).
Result<std::string> history_to_pretty_json(const std::vector<HistoryEntry>& entries);

// config_dir()/history.json (creates the settings directory).
std::filesystem::path history_file_path(const platform::Environment& env, platform::Files& files);

// Puts `entry` first, keeps the first kHistoryCap entries and replaces
// history.json atomically. Errors: "encode history" or "write history.json"
// over the cause; on failure the old file stays whole.
Result<void> append_history(HistoryEntry entry, const platform::Environment& env,
                            platform::Files& files);

// Body of cmd_get_history: the entries in file order as a JSON array (each
// entry's keys in field order); the empty array when the file is missing or
// unreadable. Never fails.
nlohmann::ordered_json cmd_get_history(const platform::Environment& env, platform::Files& files);

// Body of cmd_clear_history: deletes history.json. A missing file is success
// (the reply is null); any other failure to delete it is an error with the
// context "delete history.json".
Result<void> cmd_clear_history(const platform::Environment& env, platform::Files& files);

}  // namespace sayloom::config

namespace sayloom::json {

template <>
struct Codec<config::UtcTimestamp> {
  static constexpr std::string_view kExpected = "an RFC 3339 date and time";
  static Result<config::UtcTimestamp> read(const Value& v) {
    const auto* s = v.if_string();
    if (s == nullptr) return invalid_type(v, kExpected);
    return config::parse_rfc3339(*s);
  }
  static nlohmann::ordered_json write(const config::UtcTimestamp& t) {
    return config::format_rfc3339(t);
  }
};

}  // namespace sayloom::json
