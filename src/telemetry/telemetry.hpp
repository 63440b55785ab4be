// Telemetry: one small event per delivered dictation, sent fire-and-forget
// when the user allows diagnostics (`send_diagnostics`) and is signed in.
//
// The event (EventContext) goes to /api/v1/telemetry as a compact JSON object
// whose keys come in name order: app_version, arch, ax_trusted,
// frontmost_bundle, macos_version, outcome, reason (absent optionals are null).
//
// send_telemetry: reads the token (none or an error: stop), builds a client
// of its own (no user agent), posts the event with the bearer token and drops
// the outcome once the reply's status and headers are there, or after 8 s on
// the runtime's clock, whichever comes first. Every failure is silent: nothing
// is logged, retried or reported.
//
// Threads: track_event returns at once on the calling thread (a task of the
// transcription job); send_telemetry runs as a detached task on any runtime
// worker and blocks that worker only for the token read.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "auth/token_store.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "runtime/clock.hpp"
#include "runtime/task.hpp"

namespace sayloom::rt {
class Runtime;
}
namespace sayloom::platform {
class App;
}

namespace sayloom::telemetry {

inline constexpr std::chrono::seconds kTelemetryLimit{8};

struct EventContext {
  std::string app_version;
  std::string macos_version;
  std::string arch;
  std::optional<std::string> frontmost_bundle;
  std::string outcome;
  std::optional<std::string> reason;
  bool ax_trusted = true;
};

// The event with the fixed values filled in.
EventContext make_event(std::optional<std::string> frontmost_bundle, std::string outcome,
                        std::optional<std::string> reason);

// The event as a map (keys in name order); fails only when a text is not
// valid UTF-8 and so cannot be written.
Result<nlohmann::json> event_context_json(const EventContext& event);

// What a telemetry task needs besides its event.
struct TelemetryContext {
  auth::TokenStore tokens;  // the application's credential store
  rt::Clock* clock;         // the runtime's clock, for the 8 s limit
};

rt::Task<void> send_telemetry(TelemetryContext context, std::string backend_url,
                              std::string outcome, std::optional<std::string> reason,
                              std::optional<std::string> frontmost_bundle);

// Spawns send_telemetry on `runtime` (detached) unless diagnostics are off.
void track_event(rt::Runtime& runtime, TelemetryContext context, config::Config config,
                 std::optional<std::string> frontmost_bundle, std::string outcome,
                 std::optional<std::string> reason);

// The same on the application: its runtime and its token store.
void track_event(platform::App& app, config::Config config,
                 std::optional<std::string> frontmost_bundle, std::string outcome,
                 std::optional<std::string> reason);

}  // namespace sayloom::telemetry
