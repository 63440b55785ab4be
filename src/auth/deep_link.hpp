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
//   then, as one job handed to the save runner:
//   5. save_token; failure: Error "could not save token: {}" (outermost
//      message), and "account-changed" with {"error":"could not save token:
//      <outermost message>"}, so the pages can say that the sign-in was not
//      kept; the stored token (if any) is unchanged
//   6. Info "signed in as {:?}" (None, or Some("e-mail"))
//   7. emit "account-changed" with null; a failed emit is ignored
// The token is always stored before "account-changed" says so.
// Log target: sayloom_lib::auth.
//
// Why a runner: a keyring that is locked, or that has no collection yet,
// shows its unlock or create prompt during the save, and the save waits for
// the person (minutes, see platform/credentials.hpp). The program's runner
// (post_token_save) runs the job on the runtime's blocking pool, one save
// after the other in the order of the links, so the windows stay live
// meanwhile and a later link's token still wins. Without a runner the job
// runs at once on the calling thread.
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
// Threads: steps 1 to 4 on the calling thread (the main thread, inside the
// deep-link listener and the second-instance hand-over); the job where the
// runner puts it. No locks of their own.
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

// The key of the "account-changed" payload after a failed save.
inline constexpr std::string_view kSignInErrorKey = "error";

// Runs a sign-in's save job (see above); empty: at once on the calling thread.
using SaveRunner = std::function<void(std::function<void()> job)>;

// `tokens` must outlive every job handed to `run_save`.
void handle_deep_link(const TokenStore& tokens, const EmitFn& emit, std::string_view url_text,
                      const SaveRunner& run_save = {});
void deep_link_url_callback(const TokenStore& tokens, const EmitFn& emit,
                            const nlohmann::json& payload, const SaveRunner& run_save = {});

// The same on the application: its token store (app_token_store), its
// event broadcast and its runner (post_token_save).
void handle_deep_link(platform::App& app, std::string_view url_text);
void deep_link_url_callback(platform::App& app, const nlohmann::json& payload);

}  // namespace sayloom::auth
