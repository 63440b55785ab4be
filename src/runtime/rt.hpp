// The whole async runtime in one include: tasks, clocks, the runtime, the
// async mutex, channels and time-outs. See each header for threads and locks.
#pragma once

#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/thread_role.hpp"
#include "runtime/timeout.hpp"
#include "runtime/virtual_clock.hpp"
