// Queries for the server's sources.
//
// Threads: callers hold a Connection::Lock (never on the main-loop thread).
#pragma once

#include <pulse/pulseaudio.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"

namespace sayloom::platform::pulse {

struct SourceInfo {
  std::string name;         // the server's identifier
  std::string description;  // what the desktop shows
  pa_sample_spec sample_spec{};
  bool monitor = false;  // monitor of a sink
};

// Every source, in index order.
Result<std::vector<SourceInfo>> list_sources(Connection& connection, Connection::Lock& lock);
// The source with this identifier.
Result<SourceInfo> source_by_name(Connection& connection, Connection::Lock& lock,
                                  const std::string& name);
// The server's default source identifier, if it has one.
Result<std::optional<std::string>> default_source_name(Connection& connection,
                                                       Connection::Lock& lock);

}  // namespace sayloom::platform::pulse
