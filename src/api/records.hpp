// The backend's request and reply records and the endpoint URL rule.
//
// Replies are read with the program's record reader (json/record.hpp): one
// JSON value with only white space around it; an object whose unknown members
// are skipped and whose repeated members fail, or an array of the values in
// member order (a missing tail counts as absent members); integers only as
// non-negative whole numbers that fit in 64 bits; null only for optional
// members.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace sayloom::api {

// The endpoint paths under api_base.
inline constexpr std::string_view kTranscribePath = "/api/v1/transcribe";
inline constexpr std::string_view kCleanupPath = "/api/v1/cleanup";
inline constexpr std::string_view kMePath = "/api/v1/me";
inline constexpr std::string_view kPortalPath = "/api/billing/portal";
inline constexpr std::string_view kTelemetryPath = "/api/v1/telemetry";

// `backend_url` with every trailing "/" removed (nothing else is touched).
std::string api_base(std::string_view backend_url);
// api_base(backend_url) followed by `path`.
std::string endpoint_url(std::string_view backend_url, std::string_view path);

// Reply of /api/v1/transcribe.
struct TranscribeResponse {
  std::string text;
  std::optional<std::uint64_t> words_used;
  std::optional<std::uint64_t> words_limit;
  friend bool operator==(const TranscribeResponse&, const TranscribeResponse&) = default;
};

// Reply of /api/v1/me.
struct MeResp {
  std::uint64_t words_used = 0;
  std::optional<std::uint64_t> words_limit;
  std::optional<std::string> tier;
  friend bool operator==(const MeResp&, const MeResp&) = default;
};

// Reply of /api/billing/portal.
struct R {
  std::string url;
  friend bool operator==(const R&, const R&) = default;
};

// Body of /api/v1/cleanup.
struct CleanupRequest {
  std::string transcript;
  std::string language;
  std::string preset;
  std::optional<std::string> translate_to;  // left out of the JSON when absent
  bool count_words = false;
};

// Reply of /api/v1/cleanup.
struct CleanupResponse {
  std::string text;
  friend bool operator==(const CleanupResponse&, const CleanupResponse&) = default;
};

Result<TranscribeResponse> parse_transcribe_response(std::string_view body);
Result<MeResp> parse_me_resp(std::string_view body);
Result<R> parse_portal_reply(std::string_view body);
Result<CleanupResponse> parse_cleanup_response(std::string_view body);

// {"words_used":N,"words_limit":N|null,"tier":"..."|null}: the object and
// its compact text.
nlohmann::ordered_json me_resp_value(const MeResp& usage);
Result<std::string> me_resp_json(const MeResp& usage);
// {"transcript":..,"language":..,"preset":..[,"translate_to":..],"count_words":..}, compact.
Result<std::string> cleanup_request_json(const CleanupRequest& request);

// The error of a reply outside 200-299: "<call> HTTP <status text>: <body
// text>", the body text being the whole body as UTF-8 with each invalid
// sequence replaced by U+FFFD, or empty when the body could not be read.
// The body is taken over and the message built around it, so a huge body
// is held at most twice while this runs and once in the error.
Error status_error(std::string_view call, int status, Result<std::string>&& body);

}  // namespace sayloom::api
