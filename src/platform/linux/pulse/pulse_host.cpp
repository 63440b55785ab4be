/*
 * Presents PulseAudio sources as audio input devices over one shared Connection. The host and each
 * device hold the connection, so it lives as long as any of them. Every query takes the
 * connection's lock, lets pulse_sources talk to the server, and maps the reply into devices,
 * configurations or record streams.
 */
#include "platform/linux/pulse/pulse_host.hpp"

#include <utility>

#include "platform/linux/pulse/pulse_connection.hpp"
#include "platform/linux/pulse/pulse_sources.hpp"
#include "platform/linux/pulse/pulse_stream.hpp"

namespace sayloom::platform::pulse {

audio::InputConfig input_config_for(const pa_sample_spec& spec) {
  audio::InputConfig config;
  config.channels = spec.channels;
  config.sample_rate = spec.rate;
  // Formats of 16 bits or fewer are captured as I16 and all others as F32. Example: an S24LE
  // source with 2 channels at 48000 Hz reports F32, 2 channels, 48000.
  switch (spec.format) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      config.sample_format = audio::SampleFormat::I16;
      break;
    default:
      config.sample_format = audio::SampleFormat::F32;
      break;
  }
  return config;
}

namespace {

class PulseDevice final : public audio::InputDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, SourceInfo source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  // The description stored when the device was listed; it is not refreshed.
  Result<std::string> name() const override { return source_.description; }

  Result<audio::InputConfig> default_input_config() const override {
    Connection::Lock lock(*connection_);
    // The source is looked up again by name, so the configuration follows its current sample spec;
    // a source that went away gives an error.
    auto source = source_by_name(*connection_, lock, source_.name);
    if (!source) return std::move(source).error();
    return input_config_for(source->sample_spec);
  }

  Result<std::unique_ptr<audio::InputStream>> build_input_stream(
      const audio::StreamConfig& config, audio::DataCallback on_data,
      audio::ErrorCallback on_error) override {
    return build_record_stream(connection_, source_.name, config, std::move(on_data),
                               std::move(on_error));
  }

 private:
  std::shared_ptr<Connection> connection_;
  SourceInfo source_;
};

class PulseHost final : public audio::AudioHost {
 public:
  explicit PulseHost(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  std::string_view short_name() const override { return "pulse"; }

  Result<std::vector<std::shared_ptr<audio::InputDevice>>> input_devices() override {
    Connection::Lock lock(*connection_);
    auto sources = list_sources(*connection_, lock);
    if (!sources) return std::move(sources).error();
    std::vector<std::shared_ptr<audio::InputDevice>> devices;
    for (SourceInfo& source : *sources) {
      // Monitor sources are skipped, so the list keeps the server's order without them.
      if (source.monitor) continue;
      devices.push_back(std::make_shared<PulseDevice>(connection_, std::move(source)));
    }
    return devices;
  }

  std::shared_ptr<audio::InputDevice> default_input_device() override {
    Connection::Lock lock(*connection_);
    auto name = default_source_name(*connection_, lock);
    // A failed query and a server with no default source both give no device.
    if (!name || !*name) return nullptr;
    auto source = source_by_name(*connection_, lock, **name);
    // A monitor records what the speakers play, not a microphone.
    if (!source || source->monitor) return nullptr;
    return std::make_shared<PulseDevice>(connection_, std::move(*source));
  }

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace

// Only the main loop starts here; the server is first contacted by a device query.
Result<std::shared_ptr<audio::AudioHost>> make_pulse_host(PulseHostOptions options) {
  auto connection = Connection::start(std::move(options.client_name), std::move(options.server));
  if (!connection) return std::move(connection).error();
  return std::shared_ptr<audio::AudioHost>(std::make_shared<PulseHost>(std::move(*connection)));
}

}  // namespace sayloom::platform::pulse
