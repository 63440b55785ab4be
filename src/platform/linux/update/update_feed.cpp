/*
 * Reads the JSON update feed into a FeedRelease for one platform, and decides whether an update
 * URL may be fetched. JSON is parsed with exceptions off (no callback, false), so malformed text
 * yields a discarded value that is then checked. peek_feed_version is the tolerant reader that
 * answers nullopt for any problem, while parse_feed reports each problem as a separate Error
 * naming the field. check_fetch_url stands apart and accepts https, or http only to a loopback
 * host.
 */
#include "platform/linux/update/update_feed.hpp"

#include "platform/linux/update/semver.hpp"
#include "url/url.hpp"

#include "core/debug.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sayloom::platform::linux_update {
namespace {

using nlohmann::json;

// `where` names the containing object in both error messages, e.g. "the feed entry for
// linux-x86_64 has no \"url\"".
Result<std::string> text_field(const json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) return Error(fmt::format("{} has no \"{}\"", where, key));
  if (!it->is_string()) return Error(fmt::format("\"{}\" of {} is not a text", key, where));
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  // A missing key and a JSON null both read as absent; any other non-text value is an error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error(fmt::format("\"{}\" of the feed is not a text", key));
  return std::optional<std::string>(it->get<std::string>());
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

std::optional<std::string> peek_feed_version(std::string_view body) {
  // The size check comes before parsing so an oversized body is never handed to the JSON parser.
  if (body.size() > kMaxFeedBytes) return std::nullopt;
  json doc = json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return std::nullopt;
  std::string text = version->get<std::string>();
  // The text is returned as it appears in the feed, only checked as a semantic version, not
  // rewritten.
  if (!parse_semver(text)) return std::nullopt;
  return text;
}

Result<FeedRelease> parse_feed(std::string_view body, std::string_view platform_key) {
  if (body.size() > kMaxFeedBytes) return Error("the update feed is too large");
  json doc = json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded()) return Error("the update feed is not valid JSON");
  if (!doc.is_object()) return Error("the update feed is not a JSON object");

  FeedRelease release;
  Result<std::string> version = text_field(doc, "version", "the update feed");
  if (!version) return std::move(version).error();
  // The parsed SemVer is thrown away; the feed keeps the version as its original text.
  if (auto parsed = parse_semver(*version); !parsed) return std::move(parsed).error().context("bad feed version");
  release.version = std::move(*version);
  auto notes = optional_text(doc, "notes");
  if (!notes) return std::move(notes).error();
  release.notes = std::move(*notes);
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return std::move(pub_date).error();
  release.pub_date = std::move(*pub_date);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return Error("the update feed has no \"platforms\" object");
  // Only this platform's entry is read; other platform entries are not checked at all.
  auto entry = platforms->find(std::string(platform_key));
  if (entry == platforms->end()) {
    return Error(fmt::format("the update feed has no entry for platform {}", platform_key));
  }
  if (!entry->is_object()) return Error(fmt::format("the feed entry for {} is not an object", platform_key));
  std::string where = fmt::format("the feed entry for {}", platform_key);
  Result<std::string> url = text_field(*entry, "url", where);
  if (!url) return std::move(url).error();
  Result<std::string> signature = text_field(*entry, "signature", where);
  if (!signature) return std::move(signature).error();
  release.url = std::move(*url);
  // The url is stored unchecked here; check_fetch_url is a separate call.
  release.signature = std::move(*signature);
  return release;
}

Result<void> check_fetch_url(std::string_view text) {
  Result<url::Url> parsed = url::parse(text);
  if (!parsed) return std::move(parsed).error().context(fmt::format("invalid update URL {}", dbg(std::string(text))));
  // https is accepted for any host.
  if (parsed->scheme == "https") return {};
  // Plain http needs a host that is present and loopback.
  if (parsed->scheme == "http" && parsed->host && is_loopback(*parsed->host)) return {};
  return Error(fmt::format("update URL {} does not use https", dbg(std::string(text))));
}

}  // namespace sayloom::platform::linux_update
