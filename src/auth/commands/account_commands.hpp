// The account commands of the pages:
//   cmd_get_account          the AuthStatus {signed_in, email, token_preview}
//   cmd_sign_out             removes the token, emits "account-changed"; null
//   cmd_get_usage            {words_used, words_limit, tier} from /api/v1/me
//                            ("free" when the backend names no tier), null when
//                            signed out or refused (status outside 200-299)
//   cmd_open_billing_portal  the portal URL text; "not_signed_in" when signed
//                            out; the page opens it
// A failure replies the outermost message: the token store's, "portal HTTP
// <status text>", or the HTTP client's own. Nothing is logged or retried.
//
// Threads: task bodies on runtime workers. The settings lock is held only to
// copy the settings (never during a request); the token store is read with a
// short blocking call on the worker.
#pragma once

#include "lib/commands.hpp"
#include "runtime/task.hpp"

namespace sayloom::auth {

rt::Task<Result<lib::Reply>> cmd_get_account(lib::CommandContext ctx);
rt::Task<Result<lib::Reply>> cmd_sign_out(lib::CommandContext ctx);
rt::Task<Result<lib::Reply>> cmd_get_usage(lib::CommandContext ctx);
rt::Task<Result<lib::Reply>> cmd_open_billing_portal(lib::CommandContext ctx);

}  // namespace sayloom::auth
