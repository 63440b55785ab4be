// The opener facility over GIO: URLs go to the desktop's default handler
// (g_app_info_launch_default_for_uri); programs are started from an argument
// vector (never through a shell) and not waited for.
//
// Threads: any thread; no locks.
#pragma once

#include "platform/opener.hpp"

namespace sayloom::platform::gtk {

class GioOpener final : public Opener {
 public:
  Result<void> open_url(const std::string& url) override;
  Result<void> spawn_detached(const std::vector<std::string>& argv) override;
};

}  // namespace sayloom::platform::gtk
