// The hand-over callback: what the running instance does when a later start
// of the program hands it its argument list.
//   - logs "second instance: argv={:?}" with sign-in tokens redacted;
//   - shows and focuses the settings window when it exists (never creates it);
//   - the working directory is not used.
//   - first, the deep-link facility's step, and last, every "sayloom://"
//     argument to the sign-in handler (auth/hand_over.hpp).
//
// Threads: main thread; the later instance waits until it has returned.
#pragma once

#include "platform/shell.hpp"

#include <string>
#include <vector>

namespace sayloom::lib {

void on_second_instance(platform::App& app, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace sayloom::lib
