// Private to the log module: the live CaptureForTest objects.
//
// Threads: any thread; one registry mutex, taken before a capture's own
// mutex and never while the log-file lock is held.
#pragma once

#include "log/log.hpp"

#include <string_view>

namespace sayloom::log {

class CaptureForTest;

void register_capture(CaptureForTest* capture);
void unregister_capture(CaptureForTest* capture);
// Hands one record that passed the filter to every live capture.
void feed_captures(Level level, std::string_view target, std::string_view message);

}  // namespace sayloom::log
