// The automatic update, once per launch: eight seconds after set-up the
// task asks the updater facility for a newer version and, when there is
// one, has it downloaded, checked and installed (the process then ends and
// the new version starts). Nobody is asked and nobody is told: the task only
// writes its log lines (target sayloom_lib):
//   info  "automatic update is switched off: <reason>"  (a build that never
//         updates itself, for instance one without an update key: nothing
//         is contacted)
//   info  "already up to date"
//   info  "update available: <new> (current <running>)"
//   debug "update: <chunk>/<total>"  (per chunk with a known total; the
//                                     logger drops debug lines)
//   info  "update download complete"
//   warn  "update check failed: <error, long form>"  (every failure; the
//         program goes on running the installed version)
// There is no retry: a failed check waits for the next launch.
//
// Threads: a task on the application's runtime; it takes no lock and touches
// no AppState slot. The chunk and completion callbacks run wherever the
// facility receives the download.
#pragma once

#include "platform/shell.hpp"
#include "runtime/task.hpp"

#include <chrono>

namespace sayloom::update {

inline constexpr std::chrono::seconds kUpdateDelay{8};

// Spawned by the set-up with the application handle; no result.
rt::Task<void> auto_update_task(platform::App* app);

}  // namespace sayloom::update
