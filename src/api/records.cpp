/*
 * Gives each backend reply record a schema and reads a reply by parsing the whole body into a JSON
 * value, then applying that schema. Each schema is built once, in a function-local static, and
 * then shared by every read. MeResp's schema also writes, so its JSON names match on both sides.
 * The clean-up request is written by hand so that translate_to can be left out. The URL helpers
 * strip trailing slashes before appending a path.
 */
#include "api/records.hpp"

#include "core/utf8.hpp"
#include "json/parse.hpp"
#include "json/record.hpp"
#include "json/write.hpp"
#include "net/status_text.hpp"

#include <fmt/format.h>

namespace sayloom::api {
namespace {

// Optional members: absent (also at the end of the array form) and null both
// read as none.
template <class R, class T>
json::FieldSpec<R> optional_field(std::string_view name, std::optional<T> R::*member) {
  // The default is an empty optional, so a missing member reads as none rather than failing the
  // record.
  return json::field(name, member, json::when_absent(std::optional<T>()));
}

const json::RecordSchema<TranscribeResponse>& transcribe_schema() {
  // A function-local static is built once, on the first call, even when several threads make that
  // call at the same time.
  static const json::RecordSchema<TranscribeResponse> s(
      "TranscribeResponse", {
                                json::field("text", &TranscribeResponse::text),
                                optional_field("words_used", &TranscribeResponse::words_used),
                                optional_field("words_limit", &TranscribeResponse::words_limit),
                            });
  return s;
}

const json::RecordSchema<MeResp>& me_schema() {
  // words_used falls back to 0 when absent, so the body {} reads as MeResp{0, none, none}.
  static const json::RecordSchema<MeResp> s(
      "MeResp",
      {
          json::field("words_used", &MeResp::words_used, json::when_absent(std::uint64_t{0})),
          optional_field("words_limit", &MeResp::words_limit),
          optional_field("tier", &MeResp::tier),
      });
  return s;
}

const json::RecordSchema<R>& portal_schema() {
  static const json::RecordSchema<R> s("R", {json::field("url", &R::url)});
  return s;
}

const json::RecordSchema<CleanupResponse>& cleanup_response_schema() {
  static const json::RecordSchema<CleanupResponse> s("CleanupResponse",
                                                     {json::field("text", &CleanupResponse::text)});
  return s;
}

template <class Rec>
Result<Rec> read_record(const json::RecordSchema<Rec>& schema, std::string_view body) {
  // A parse error is returned without context; the callers in account.cpp and cleanup.cpp add
  // their own.
  Result<json::Value> value = json::parse(body);
  if (!value) return std::move(value).error();
  return schema.read(*value);
}

}  // namespace

std::string api_base(std::string_view backend_url) {
  while (!backend_url.empty() && backend_url.back() == '/') backend_url.remove_suffix(1);
  return std::string(backend_url);
}

std::string endpoint_url(std::string_view backend_url, std::string_view path) {
  return api_base(backend_url) + std::string(path);
}

Result<TranscribeResponse> parse_transcribe_response(std::string_view body) {
  return read_record(transcribe_schema(), body);
}

Result<MeResp> parse_me_resp(std::string_view body) { return read_record(me_schema(), body); }

Result<R> parse_portal_reply(std::string_view body) { return read_record(portal_schema(), body); }

Result<CleanupResponse> parse_cleanup_response(std::string_view body) {
  return read_record(cleanup_response_schema(), body);
}

nlohmann::ordered_json me_resp_value(const MeResp& usage) { return me_schema().write(usage); }

Result<std::string> me_resp_json(const MeResp& usage) {
  return json::to_compact(me_resp_value(usage));
}

Result<std::string> cleanup_request_json(const CleanupRequest& request) {
  // ordered_json keeps insertion order, so the keys come out as transcript, language, preset,
  // [translate_to], count_words.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["transcript"] = request.transcript;
  out["language"] = request.language;
  out["preset"] = request.preset;
  if (request.translate_to) out["translate_to"] = *request.translate_to;
  out["count_words"] = request.count_words;
  return json::to_compact(out);
}

Error status_error(std::string_view call, int status, Result<std::string>&& body) {
  // A body that could not be read leaves the text empty, so the message ends in ": ".
  std::string text = body ? into_utf8_lossy(std::move(*body)) : std::string();
  const std::string head = fmt::format("{} HTTP {}: ", call, net::status_text(status));
  std::string message;
  // Reserving up front lets the head and the moved-in body text be joined with a single
  // allocation.
  message.reserve(head.size() + text.size());
  message += head;
  message += text;
  return Error(std::move(message));
}

}  // namespace sayloom::api
