/*
 * Builds and posts one telemetry event per call and never reads the answer. track_event checks the
 * diagnostics setting and spawns send_telemetry. send_telemetry reads the token, fills an
 * EventContext through make_event, turns it into JSON with event_context_json and posts it with a
 * fresh client.
 */
#include "telemetry/telemetry.hpp"

#include <fmt/format.h>

#include "api/records.hpp"
#include "auth/app_token_store.hpp"
#include "json/write.hpp"
#include "net/app_version.hpp"
#include "net/http_client.hpp"
#include "platform/platform_names.hpp"
#include "platform/shell.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timeout.hpp"

namespace sayloom::telemetry {

EventContext make_event(std::optional<std::string> frontmost_bundle, std::string outcome,
                        std::optional<std::string> reason) {
  EventContext e;
  e.app_version = std::string(kAppVersion);
  e.macos_version = fmt::format("{} \xC2\xB7 {}", platform::kPlatformWord, platform::kOsFamily);
  e.arch = "x86_64";
  e.frontmost_bundle = std::move(frontmost_bundle);
  e.outcome = std::move(outcome);
  e.reason = std::move(reason);
  // Version, arch and this flag are fixed here; only the bundle, outcome and reason vary between
  // events.
  e.ax_trusted = true;
  return e;
}

Result<nlohmann::json> event_context_json(const EventContext& event) {
  auto optional_text = [](const std::optional<std::string>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  // nlohmann::json keeps object keys in name order.
  nlohmann::json out = nlohmann::json::object();
  out["app_version"] = event.app_version;
  out["macos_version"] = event.macos_version;
  out["arch"] = event.arch;
  out["frontmost_bundle"] = optional_text(event.frontmost_bundle);
  out["outcome"] = event.outcome;
  out["reason"] = optional_text(event.reason);
  out["ax_trusted"] = event.ax_trusted;
  // The written text is thrown away. The call only proves the object can be written, so a bad text
  // fails here with its error.
  Result<std::string> checked = json::to_compact(out);  // refuses text that is not UTF-8
  if (!checked) return std::move(checked).error();
  return out;
}

rt::Task<void> send_telemetry(TelemetryContext context, std::string backend_url,
                              std::string outcome, std::optional<std::string> reason,
                              std::optional<std::string> frontmost_bundle) {
  Result<std::optional<std::string>> token = context.tokens.read_token();
  // A read error and a missing token both stop here, so an event is sent only for a signed-in
  // user.
  if (!token || !*token) co_return;

  EventContext event =
      make_event(std::move(frontmost_bundle), std::move(outcome), std::move(reason));
  const std::string url = api::endpoint_url(backend_url, api::kTelemetryPath);

  // A new client is made for each event instead of AppState's shared one.
  Result<std::shared_ptr<net::HttpClient>> client =
      net::HttpClient::create({.user_agent = std::nullopt});
  if (!client) co_return;

  Result<nlohmann::json> object = event_context_json(event);
  if (!object) co_return;
  Result<std::string> body = json::to_compact(*object);
  if (!body) co_return;

  net::Request request = net::Request::post(url);
  // The token is moved out of the Result, since it is not used again.
  request.bearer_token = std::move(**token);
  request.body_kind = net::Request::Body::Json;
  request.json = std::move(*body);
  request.head_only = true;  // the status and the body are never looked at
  (void)co_await rt::with_timeout(*context.clock, (*client)->send(std::move(request)),
                                  kTelemetryLimit);
}

void track_event(rt::Runtime& runtime, TelemetryContext context, config::Config config,
                 std::optional<std::string> frontmost_bundle, std::string outcome,
                 std::optional<std::string> reason) {
  // Checked before spawning, so no task is created when diagnostics are off.
  if (!config.send_diagnostics) return;
  runtime.spawn("send_telemetry",
                send_telemetry(std::move(context), std::move(config.backend_url),
                               std::move(outcome), std::move(reason), std::move(frontmost_bundle)));
}

void track_event(platform::App& app, config::Config config,
                 std::optional<std::string> frontmost_bundle, std::string outcome,
                 std::optional<std::string> reason) {
  // Checked here too, before the token store is looked up.
  if (!config.send_diagnostics) return;
  rt::Runtime& runtime = app.runtime();
  // The detached task holds the runtime's clock by pointer for its time-out.
  TelemetryContext context{auth::app_token_store(app), &runtime.clock()};
  track_event(runtime, std::move(context), std::move(config), std::move(frontmost_bundle),
              std::move(outcome), std::move(reason));
}

}  // namespace sayloom::telemetry
