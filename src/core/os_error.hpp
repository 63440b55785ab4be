// Errors from system calls.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include "core/error.hpp"

namespace sayloom {

// An Error for the system error `errnum` with the message
// "<system text> (os error <n>)"; the code stays queryable through
// Error::code() and Error::is_not_found().
Error os_error(int errnum);

}  // namespace sayloom
