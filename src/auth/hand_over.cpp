/*
 * Handles a later start's argument list in the running instance. facility_link picks the single
 * argument that parses as a URL with a declared scheme, deep_link_facility_step records it as the
 * process-wide current link and broadcasts it as a one-element array, and hand_over_sign_in_links
 * passes every argument with the sign-in prefix to handle_deep_link. current_deep_link reads the
 * recorded link under the same mutex that the step writes it under.
 */
#include "auth/hand_over.hpp"

#include <algorithm>
#include <mutex>

#include "auth/app_token_store.hpp"
#include "platform/deep_link.hpp"
#include "platform/shell.hpp"
#include "url/url.hpp"

namespace sayloom::auth {
namespace {

// The deep-link facility's record of its current link: one per process, as
// the facility is.
struct CurrentLink {
  std::mutex mutex;
  // Empty until the first link that passes facility_link.
  std::optional<std::string> url;
};

CurrentLink& current_link() {
  // A function-local static is built on first use, and C++ makes that first initialisation safe
  // across threads.
  static CurrentLink link;
  return link;
}

}  // namespace

std::optional<std::string> facility_link(const std::vector<std::string>& declared_schemes,
                                         const std::vector<std::string>& argv) {
  // Only a list of the program path plus exactly one argument qualifies; no schemes, or zero or
  // several arguments, give nullopt.
  if (declared_schemes.empty() || argv.size() != 2) return std::nullopt;
  Result<url::Url> parsed = url::parse(argv[1]);
  if (!parsed) return std::nullopt;
  // The parsed scheme must equal one declared entry exactly; the list is searched linearly.
  if (std::find(declared_schemes.begin(), declared_schemes.end(), parsed->scheme) ==
      declared_schemes.end()) {
    return std::nullopt;
  }
  return parsed->href();
}

void deep_link_facility_step(platform::App& app, const std::vector<std::string>& argv) {
  // Without a registered facility, nothing is recorded or emitted.
  if (app.deep_link() == nullptr) return;
  std::optional<std::string> link = facility_link(app.context().deep_link_schemes, argv);
  if (!link) return;
  {
    CurrentLink& current = current_link();
    std::lock_guard lock(current.mutex);
    // The lock is released at the end of this block, so the emit below, and any listener it
    // triggers, runs without holding it.
    current.url = *link;
  }
  (void)app.emit(platform::kDeepLinkEvent, nlohmann::json::array({*link}));
}

void hand_over_sign_in_links(const TokenStore& tokens, const EmitFn& emit,
                             const std::vector<std::string>& argv) {
  for (const std::string& arg : argv) {
    // This overload passes no runner, so each save runs at once on the calling thread.
    if (arg.starts_with(kSignInPrefix)) handle_deep_link(tokens, emit, arg);
  }
}

void hand_over_sign_in_links(platform::App& app, const std::vector<std::string>& argv) {
  for (const std::string& arg : argv) {
    if (arg.starts_with(kSignInPrefix)) handle_deep_link(app, arg);
  }
}

std::optional<std::string> current_deep_link() {
  CurrentLink& current = current_link();
  std::lock_guard lock(current.mutex);
  return current.url;
}

}  // namespace sayloom::auth
