// Choosing and listing input devices by the names the desktop shows.
//
// Threads: any thread (each call blocks on the audio system); no locks of
// its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/audio.hpp"

namespace sayloom::audio {

// The first input device (enumeration order) whose name equals `name` byte
// for byte; without a name, or when none matches, the default input device
// (silently). Errors: context "enum devices" over a failed listing, or
// "no default input device". Devices whose name cannot be read are skipped.
Result<std::shared_ptr<platform::audio::InputDevice>> pick_input_device(
    platform::audio::AudioHost& host, const std::optional<std::string>& name);

// The names of every input device whose name can be read, in enumeration
// order (neither sorted nor de-duplicated). Error: context "enum devices".
Result<std::vector<std::string>> list_input_devices(platform::audio::AudioHost& host);

}  // namespace sayloom::audio
