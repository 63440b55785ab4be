/*
 * Picks or lists input devices on an AudioHost. Both enumerate the host and tag an enumeration
 * failure with "enum devices".
 */
#include "audio/devices.hpp"

namespace sayloom::audio {

Result<std::shared_ptr<platform::audio::InputDevice>> pick_input_device(
    platform::audio::AudioHost& host, const std::optional<std::string>& name) {
  if (name) {
    auto devices = host.input_devices();
    if (!devices) return std::move(devices).error().context("enum devices");
    for (auto& device : *devices) {
      auto device_name = device->name();
      if (device_name && *device_name == *name) return device;
    }
  }
  // With no name, or no device whose name matches, the host default is used; without a default the
  // call fails.
  if (auto fallback = host.default_input_device()) return fallback;
  return Error("no default input device");
}

Result<std::vector<std::string>> list_input_devices(platform::audio::AudioHost& host) {
  auto devices = host.input_devices();
  if (!devices) return std::move(devices).error().context("enum devices");
  std::vector<std::string> names;
  for (auto& device : *devices) {
    // Devices whose name cannot be read are left out.
    if (auto device_name = device->name()) names.push_back(std::move(*device_name));
  }
  return names;
}

}  // namespace sayloom::audio
