// Sign-in through the deep link "sayloom://auth?token=<token>&email=<e-mail>"
// that the maker's website opens after the user signed in there.
//
// handle_deep_link(text), every call runs every step (no memory of earlier links):
//   1. Info  "deep link: {}" with redact_token(text)
//   2. parse as an absolute URL; failure: Warn "invalid deep-link url: {}" (the
//      parser's message), stop
//   3. scheme not "sayloom", or host (lower-cased; none = "") not "auth": stop
//   4. the last "token" and "email" pairs of the form-decoded query; no token:
//      Warn "deep-link missing token", stop (an empty value is a token)
//   5. save_token; failure: Error "could not save token: {}" (outermost
//      message), stop
//   6. Info "signed in as {:?}" (None, or Some("e-mail"))
//   7. emit "account-changed" with null; a failed emit is ignored
// Log target: sayloom_lib::auth.
//
// deep_link_url_callback(payload): the listener of "deep-link://new-url".
// The payload must be a JSON array of texts that all parse as absolute URLs,
// else the whole event is ignored silently; each URL's normalised text then
// goes through handle_deep_link, in order.
//
// The link carries no proof that this program asked for it: any page the
// browser shows can open such a link and so sign the program into another
// account. The website is a peer whose link form cannot change, so the
// program accepts every well-formed link, as the website expects.
//
// Threads: main thread (the shell's event loop), inside the deep-link
// listener and the second-instance hand-over; save_token blocks briefly.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "auth/token_store.hpp"
#include "core/error.hpp"

namespace sayloom::platform {
class App;
}

namespace sayloom::auth {

inline constexpr std::string_view kAccountChangedEvent = "account-changed";

// Broadcasts an event with its payload to every window.
using EmitFn = std::function<Result<void>(std::string_view event, const nlohmann::json& payload)>;

void handle_deep_link(const TokenStore& tokens, const EmitFn& emit, std::string_view url_text);
void deep_link_url_callback(const TokenStore& tokens, const EmitFn& emit,
                            const nlohmann::json& payload);

// The same on the application: its token store (app_token_store) and its
// event broadcast.
void handle_deep_link(platform::App& app, std::string_view url_text);
void deep_link_url_callback(platform::App& app, const nlohmann::json& payload);

}  // namespace sayloom::auth
