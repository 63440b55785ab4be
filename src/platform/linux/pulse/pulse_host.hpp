// The audio host on PulseAudio (and on PipeWire through its PulseAudio
// server).
//
// - Input devices are the server's sources that are not monitors of a sink,
//   in the server's index order; a device's name is the description the
//   desktop shows for it ("Built-in Audio Analog Stereo").
// - The default input device is the server's default source (none when that
//   is a monitor or when the server cannot be reached).
// - A device's default configuration is its source's channel count and
//   rate; the server converts sample formats for its clients, so the format
//   reported is the one we capture in: I16 for sources of 16 bits or fewer,
//   F32 for float and wider integer sources.
// - Streams record with a fragment of about 20 ms; they can deliver I16 and
//   F32 (PulseAudio has no unsigned 16-bit format).
//
// Threads: see platform/audio.hpp. Capture callbacks run on the libpulse
// main-loop thread ("pulse-capture") with its lock held.
#pragma once

#include <pulse/sample.h>

#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/audio.hpp"

namespace sayloom::platform::pulse {

struct PulseHostOptions {
  std::string client_name = "Sayloom";
  // Server address such as "unix:/tmp/x/pulse/native"; nullopt: the user's
  // default server.
  std::optional<std::string> server;
};

// Starts the host's main loop; the server is contacted on first use (and
// again after it went away).
Result<std::shared_ptr<audio::AudioHost>> make_pulse_host(PulseHostOptions options = {});

// The default input configuration reported for a source's sample spec.
audio::InputConfig input_config_for(const pa_sample_spec& spec);

}  // namespace sayloom::platform::pulse
