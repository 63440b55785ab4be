// What the account part does when a later start hands its argument list to
// the running instance (the shell's second-instance callback):
//
// deep_link_facility_step (runs first, as the deep-link facility's own step):
//   only when the deep-link facility is registered, the application declares
//   deep-link schemes and the list has exactly two items (program path and
//   one argument): that argument parsed as a URL whose (lower-cased) scheme is
//   declared becomes the facility's current link and is emitted as
//   "deep-link://new-url" with [normalised URL], so the listener
//   (deep_link_url_callback) signs in before the callback goes on. A failed
//   emit is ignored; every other list passes untouched.
//
// hand_over_sign_in_links (the callback's step after the settings window):
//   every argument that begins with "sayloom://" (exact, case-sensitive; the
//   program path included) goes to handle_deep_link, in list order.
//
// A sign-in link as the only argument therefore signs in twice (the second
// run repeats the first: same token, same log lines, "account-changed" again).
// Both saves run off the main thread, the second after the first (see
// deep_link.hpp): when the first waited for the keyring's unlock prompt, the
// second finds the keyring open and ends at once.
//
// Threads: main thread (inside the second-instance callback).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auth/deep_link.hpp"

namespace sayloom::platform {
class App;
}

namespace sayloom::auth {

inline constexpr std::string_view kSignInPrefix = "sayloom://";

// The URL the facility step would emit for this argument list, or nullopt.
std::optional<std::string> facility_link(const std::vector<std::string>& declared_schemes,
                                         const std::vector<std::string>& argv);

void deep_link_facility_step(platform::App& app, const std::vector<std::string>& argv);
void hand_over_sign_in_links(platform::App& app, const std::vector<std::string>& argv);
// The same with explicit parts (tests).
void hand_over_sign_in_links(const TokenStore& tokens, const EmitFn& emit,
                             const std::vector<std::string>& argv);

// The link the facility step recorded last (nothing in the program reads it
// back; it is kept as the facility's state).
std::optional<std::string> current_deep_link();

}  // namespace sayloom::auth
