#include "lib/second_instance.hpp"

#include "core/debug.hpp"
#include "log/log.hpp"
#include "tray/windows.hpp"

// account (sign-in): redaction and the deep-link steps of the hand-over
#include "auth/hand_over.hpp"
#include "auth/redact.hpp"

namespace sayloom::lib {
namespace {

std::vector<std::string> redacted(const std::vector<std::string>& argv) { return auth::redact_args(argv); }

}  // namespace

void on_second_instance(platform::App& app, const std::vector<std::string>& argv, const std::string& /*cwd*/) {
  // account (sign-in): 1. the deep-link facility's own step comes first
  auth::deep_link_facility_step(app, argv);
  log::info(log::kLib, "second instance: argv={}", dbg(redacted(argv)));
  if (auto settings = app.get_window(tray::kSettingsLabel)) {
    (void)settings->show();  // focus is tried even when showing failed
    (void)settings->set_focus();
  }
  // account (sign-in): 4. every "sayloom://" argument to the sign-in handler
  auth::hand_over_sign_in_links(app, argv);
}

}  // namespace sayloom::lib
