// Translation arming: cmd_arm_translate sets or clears AppState's
// translate_target for the recording in progress. A start of a recording
// clears the slot and the stop that hands a clip to the transcription job
// takes it (audio/recording/recording.hpp), so a value applies to one
// dictation only. The slot never holds the empty text.
//
// Threads: a task on a runtime worker. Locks: the translate_target lock,
// only to replace the value and copy it for the reply.
#pragma once

#include "core/error.hpp"
#include "lib/commands.hpp"
#include "runtime/task.hpp"

namespace sayloom::api {

// Argument `target`: a string, or null (a missing key counts as null; any
// other type is the invalid-argument rejection). A non-empty string is
// stored unchanged; null or "" clears. Reply: the armed value, or null.
rt::Task<Result<lib::Reply>> cmd_arm_translate(lib::CommandContext ctx);

}  // namespace sayloom::api
