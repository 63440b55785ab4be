// The recordings at the quit: every WAV file the program made is accounted
// for in the log before the process ends.
//
// on_quit, once the event loop has ended:
// 1. The recording ledger (api/transcription/recording_ledger.hpp) is told
//    that the program quits: no recording starts from now on, no file goes
//    to a transcription job, a job that has no transcript yet stops.
// 2. A recording in progress is taken under the recording flag's lock, like
//    every entry point takes it, and stopped: its file is finalised (at most
//    2 s), its size logged, then discarded when too short ("clip too short
//    ... discarding accidental tap") or kept ("recording kept at <path>: the
//    quit cut it short, not transcribed"); it is never sent for
//    transcription.
// 3. Stops that were already waiting for their file and jobs pasting their
//    text get the rest of the time to end.
// 4. What is still on its way is reported: a stop that did not end,
//    "recording kept at <path>: the quit came before it was finalized"; a
//    job that has no transcript (or did not end), "transcription dropped by
//    the quit — recording kept at <path>".
// Steps 2 and 3 together take at most 3 s: a quit never hangs.
//
// Threads: on_quit on a plain thread (the main thread after the event loop),
// which it blocks for those 3 s at most while its task runs on the runtime;
// settle_recordings_at_quit is a task. Locks: the recording flag and the
// active recording, as a stop takes them; the ledger's own.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/shell.hpp"
#include "runtime/task.hpp"

namespace sayloom::recording {

inline constexpr std::chrono::seconds kQuitWait{3};
inline constexpr std::chrono::milliseconds kQuitSettlePoll{20};
inline constexpr std::string_view kDroppedByQuit =
    "transcription dropped by the quit \u2014 recording kept at ";

// Steps 2 and 3 (without the time limit).
rt::Task<void> settle_recordings_at_quit(platform::App* app);

void on_quit(platform::App& app);

}  // namespace sayloom::recording
