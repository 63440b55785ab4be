// The update feed (docs/update-feed.md): a JSON object
//   {"version": "0.2.30", "notes": "...", "pub_date": "<RFC 3339>",
//    "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}
// "notes" and "pub_date" are optional; unknown keys are ignored. Also the
// safe-form rule for the addresses the updater fetches.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sayloom::platform::linux_update {

// Feeds larger than this are refused unread.
inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;

struct FeedRelease {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // this platform's package
  std::string signature;  // base64 of its .minisig file text
};

// The feed's version alone, when it is there and a semantic version: a feed
// that offers nothing newer than the running version needs no entry for this
// platform (a server with nothing published lists none).
std::optional<std::string> peek_feed_version(std::string_view body);

// Reads the feed and picks the entry of `platform_key`. The version must be
// a semantic version; a missing platform, a missing or non-text field, or
// text that is not JSON is an error.
Result<FeedRelease> parse_feed(std::string_view body, std::string_view platform_key);

// An https URL, or http to a loopback host (127.0.0.0/8, [::1],
// "localhost"); anything else is an error naming the URL's scheme.
Result<void> check_fetch_url(std::string_view url);

}  // namespace sayloom::platform::linux_update
