/*
 * Runs the quit's two steps: the accessibility switch first, then the recordings.
 */
#include "lib/quit_clean_up.hpp"

#include "audio/recording/quit.hpp"
#include "selection/accessibility_switch_keeper.hpp"

namespace sayloom::lib {

void quit_clean_up(platform::App& app) {
  selection::on_quit(app);
  recording::on_quit(app);
}

}  // namespace sayloom::lib
