// The file system and environment of the running program, registered once in
// the application's managed state by set-up so that tasks and threads which
// only hold the application handle (the recording tasks, the transcription
// job) reach the same facilities as the commands.
//
// Threads: any thread; registration takes the managed-state mutex (the first
// registration stays). The facilities themselves are safe from any thread.
#pragma once

#include <memory>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/shell.hpp"

namespace sayloom::platform {

struct AppFiles {
  const Environment& env;
  Files& files;
};

// The facilities must outlive the application (the composition root keeps
// them for the life of the process). False when some were registered before.
inline bool register_app_files(App& app, const Environment& env, Files& files) {
  return app.manage(std::make_shared<AppFiles>(AppFiles{env, files}));
}

// The registered facilities. Looking them up before set-up registered them
// is a programming error (the process stops, as for any managed state).
inline AppFiles& app_files(App& app) { return app.state<AppFiles>(); }

}  // namespace sayloom::platform
