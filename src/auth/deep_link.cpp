/*
 * Turns sign-in deep links into a stored token. handle_deep_link logs the link redacted, checks
 * the URL's scheme and host, and reads token and e-mail from the query. It then packages the save
 * and announcement as one job for the runner. deep_link_url_callback validates a whole event's
 * array of URLs before feeding each one to handle_deep_link. The App overloads wire in the
 * application's token store, event broadcast and runner.
 */
#include "auth/deep_link.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "auth/app_token_store.hpp"
#include "auth/redact.hpp"
#include "core/debug.hpp"
#include "core/utf8.hpp"
#include "log/log.hpp"
#include "platform/shell.hpp"
#include "url/url.hpp"

namespace sayloom::auth {
namespace {

constexpr std::string_view kScheme = "sayloom";
constexpr std::string_view kHost = "auth";

}  // namespace

namespace {

// Steps 5 to 7: store, then say so.
void save_and_announce(const TokenStore& tokens, const EmitFn& emit, const std::string& token,
                       const std::optional<std::string>& email) {
  // This runs inside the job, so with the program's runner it may block on the keyring prompt off
  // the calling thread.
  Result<void> saved = tokens.save_token(token);
  if (!saved) {
    const std::string message = fmt::format("could not save token: {}", saved.error().message());
    log::error(log::kAuth, "{}", message);
    // Not signed in after all: the pages are told, as they are of a sign-in.
    nlohmann::json payload = nlohmann::json::object();
    payload[std::string(kSignInErrorKey)] = message;
    // An empty EmitFn skips the announcement; the failure is still logged.
    if (emit) (void)emit(kAccountChangedEvent, payload);
    return;
  }
  log::info(log::kAuth, "signed in as {}", dbg(email));
  if (emit) (void)emit(kAccountChangedEvent, nullptr);  // a failed emit changes nothing
}

}  // namespace

void handle_deep_link(const TokenStore& tokens, const EmitFn& emit, std::string_view url_text,
                      const SaveRunner& run_save) {
  // Logged before parsing, so invalid and foreign links are also recorded, with any token hidden.
  log::info(log::kAuth, "deep link: {}", redact_token(url_text));

  Result<url::Url> link = url::parse(url_text);
  if (!link) {
    log::warn(log::kAuth, "invalid deep-link url: {}", link.error().message());
    return;
  }
  // Links for other schemes are dropped without a log line.
  if (link->scheme != kScheme) return;
  // Opaque hosts keep their letters as written; non-ASCII ones are
  // percent-encoded, so ASCII lower-casing is all that can apply.
  if (ascii_lowercase(link->host.value_or(std::string())) != kHost) return;

  std::optional<std::string> token;
  std::optional<std::string> email;
  // Both ifs run for every pair, so a later pair of the same name overwrites an earlier one;
  // ?token=a&token=b keeps "b".
  for (auto& [name, value] : url::parse_form_urlencoded(link->query.value_or(std::string()))) {
    if (name == "token") token = std::move(value);
    if (name == "email") email = std::move(value);
  }
  if (!token) {
    log::warn(log::kAuth, "deep-link missing token");
    return;
  }

  // tokens is captured by reference and must outlive the job. emit is copied, and the token and
  // e-mail are moved in, so the job no longer depends on the caller's url_text or EmitFn.
  auto job = [&tokens, emit, link_token = std::move(*token), link_email = std::move(email)] {
    save_and_announce(tokens, emit, link_token, link_email);
  };
  if (run_save) {
    run_save(std::move(job));
  } else {
    job();
  }
}

void deep_link_url_callback(const TokenStore& tokens, const EmitFn& emit,
                            const nlohmann::json& payload, const SaveRunner& run_save) {
  // The whole event is checked before any link is handled, so a bad item in the middle prevents
  // even the earlier links from signing in.
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  for (const nlohmann::json& item : payload) {
    if (!item.is_string()) return;
    Result<url::Url> parsed = url::parse(item.get_ref<const std::string&>());
    if (!parsed) return;  // one bad element spoils the whole event
    // The normalised href, not the raw item, is what handle_deep_link later parses and logs.
    links.push_back(parsed->href());
  }
  for (const std::string& link : links) handle_deep_link(tokens, emit, link, run_save);
}

namespace {

// app is captured by reference, so the application must outlive every emit made through this
// function, including those from queued save jobs.
EmitFn app_emit(platform::App& app) {
  return [&app](std::string_view event, const nlohmann::json& payload) {
    return app.emit(event, payload);
  };
}

SaveRunner app_runner(platform::App& app) {
  return [&app](std::function<void()> job) { post_token_save(app, std::move(job)); };
}

}  // namespace

void handle_deep_link(platform::App& app, std::string_view url_text) {
  handle_deep_link(app_token_store(app), app_emit(app), url_text, app_runner(app));
}

void deep_link_url_callback(platform::App& app, const nlohmann::json& payload) {
  deep_link_url_callback(app_token_store(app), app_emit(app), payload, app_runner(app));
}

}  // namespace sayloom::auth
