// A record stream on one source.
//
// Threads: built, played and destroyed on any thread but the main-loop
// thread; its callbacks run on the main-loop thread under the loop's lock.
// The destructor takes that lock and detaches the callbacks before it
// releases the stream, so no callback runs once it has returned.
#pragma once

#include <memory>
#include <string>

#include "core/error.hpp"
#include "platform/audio.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"

namespace sayloom::platform::pulse {

// Capture fragment: short enough that a level read every 50 ms is current.
inline constexpr pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;

Result<std::unique_ptr<audio::InputStream>> build_record_stream(
    std::shared_ptr<Connection> connection, const std::string& source_name,
    const audio::StreamConfig& config, audio::DataCallback on_data, audio::ErrorCallback on_error);

}  // namespace sayloom::platform::pulse
