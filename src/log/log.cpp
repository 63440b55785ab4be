/*
 * Passes each formatted record to dispatch_record, which filters and delivers it.
 */
#include "log/log.hpp"

#include "log/logger.hpp"

namespace sayloom::log {

void write(Level level, std::string_view target, std::string_view message) {
  dispatch_record(level, target, message);
}

}  // namespace sayloom::log
