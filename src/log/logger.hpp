// The installed logger: see log.hpp for the facade. (Implemented by the log module.)
#pragma once
#include <string_view>
#include "log/log.hpp"

namespace sayloom::log {
void dispatch_record(Level level, std::string_view target, std::string_view message);
}
