/*
 * Coroutine command handlers for the account page. Each one reads the token afresh from the
 * application's token store and returns any store or request error as the reply's error. The usage
 * and billing handlers copy the settings with clone_config before handing the token to the API
 * call, so the request works on its own copy of the settings.
 */
#include "auth/commands/account_commands.hpp"

#include "api/account.hpp"
#include "auth/app_token_store.hpp"
#include "auth/auth_status.hpp"
#include "auth/deep_link.hpp"
#include "platform/shell.hpp"
#include "state/app_state.hpp"

namespace sayloom::auth {

rt::Task<Result<lib::Reply>> cmd_get_account(lib::CommandContext ctx) {
  Result<AuthStatus> status = auth_status(app_token_store(*ctx.app));
  if (!status) co_return std::move(status).error();
  // The reply is the same object auth_status_json would serialise.
  co_return auth_status_value(*status);
}

rt::Task<Result<lib::Reply>> cmd_sign_out(lib::CommandContext ctx) {
  Result<void> deleted = app_token_store(*ctx.app).delete_token();
  if (!deleted) co_return std::move(deleted).error();
  (void)ctx.app->emit(kAccountChangedEvent, nullptr);  // a failed emit changes nothing
  co_return lib::Reply(nullptr);
}

rt::Task<Result<lib::Reply>> cmd_get_usage(lib::CommandContext ctx) {
  Result<std::optional<std::string>> token = app_token_store(*ctx.app).read_token();
  if (!token) co_return std::move(token).error();
  // Being signed out is not an error here; the page gets null.
  if (!*token) co_return lib::Reply(nullptr);
  state::AppState& app_state = ctx.app->state<state::AppState>();
  config::Config config = co_await state::clone_config(app_state.config);
  Result<std::optional<api::MeResp>> usage =
      co_await api::fetch_usage(app_state.http, std::move(config), std::move(**token));
  if (!usage) co_return std::move(usage).error();
  // An empty but successful usage result also replies null rather than an error.
  if (!*usage) co_return lib::Reply(nullptr);
  api::MeResp me = std::move(**usage);
  // A missing tier is filled in before rendering, so the reply always names one.
  if (!me.tier) me.tier = "free";
  co_return api::me_resp_value(me);
}

rt::Task<Result<lib::Reply>> cmd_open_billing_portal(lib::CommandContext ctx) {
  Result<std::optional<std::string>> token = app_token_store(*ctx.app).read_token();
  if (!token) co_return std::move(token).error();
  // Unlike cmd_get_usage, being signed out is an error here, because there is no portal to open.
  if (!*token) co_return Error("not_signed_in");
  state::AppState& app_state = ctx.app->state<state::AppState>();
  config::Config config = co_await state::clone_config(app_state.config);
  Result<std::string> url =
      co_await api::fetch_portal_url(app_state.http, std::move(config), std::move(**token));
  if (!url) co_return std::move(url).error();
  co_return lib::Reply(std::move(*url));
}

}  // namespace sayloom::auth
