// The two account calls of the settings page: usage figures (/api/v1/me) and
// the billing-portal link (/api/billing/portal). Both read nothing from the
// reply's body unless the status is 200-299, keep no state and never retry.
//
// Threads: tasks on any executor; no lock is held while they wait.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/records.hpp"
#include "config/config.hpp"
#include "core/error.hpp"
#include "net/http_client.hpp"
#include "runtime/task.hpp"

namespace sayloom::api {

// GET /api/v1/me. nullopt when the status is outside 200-299 (the page then
// shows no usage). Errors carry the HTTP client's own message: the request
// failed, or the body could not be read or decoded ("error decoding response
// body: ...").
rt::Task<Result<std::optional<MeResp>>> fetch_usage(std::shared_ptr<net::HttpClient> client,
                                                    config::Config config, std::string token);

// POST /api/billing/portal without a body. Errors: "portal HTTP <status
// text>" for a status outside 200-299, else the HTTP client's own message.
rt::Task<Result<std::string>> fetch_portal_url(std::shared_ptr<net::HttpClient> client,
                                               config::Config config, std::string token);

}  // namespace sayloom::api
