#include "audio/commands/mic_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/devices.hpp"
#include "audio/meter.hpp"
#include "log/log.hpp"
#include "platform/linux/pulse/pulse_host.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "tray/windows.hpp"

namespace sayloom::audio {

namespace {

// Marks, in the managed state, that the settings-window watch is installed.
struct SettingsWindowWatch {};

}  // namespace

Result<std::shared_ptr<platform::audio::AudioHost>> app_audio_host(platform::App& app) {
  if (auto host = app.try_state<platform::audio::AudioHost>()) return host;
  auto made = platform::pulse::make_pulse_host();
  if (!made) return std::move(made).error();
  // Two first uses at once: the first registration wins, the other host is
  // dropped.
  app.manage<platform::audio::AudioHost>(std::move(*made));
  return app.try_state<platform::audio::AudioHost>();
}

Result<MicEnv> app_mic_env(platform::App& app) {
  auto host = app_audio_host(app);
  if (!host) return std::move(host).error();
  platform::App* handle = &app;
  return MicEnv{std::move(*host), &app.runtime(),
                [handle](std::string_view event, const nlohmann::json& payload) {
                  return handle->emit(event, payload);
                }};
}

void watch_settings_window(platform::App& app) {
  if (!app.manage(std::make_shared<SettingsWindowWatch>())) return;
  app.on_window_event([](platform::App&, const platform::WindowEvent& event) {
    if (event.kind == platform::WindowEvent::Kind::Destroyed &&
        event.label == tray::kSettingsLabel) {
      stop_mic_meter();
    }
  });
}

rt::Task<Result<lib::Reply>> cmd_list_audio_devices(lib::CommandContext ctx) {
  auto host = app_audio_host(*ctx.app);
  if (!host) co_return std::move(host).error().context("enum devices");
  // The call waits on the audio server: off the workers. The task is made
  // in its own statement: g++ 12 destroys a temporary that lives across a
  // co_await twice, which would drop the host one reference too many.
  auto listing = ctx.app->runtime().spawn_blocking(
      [device_host = std::move(*host)] { return list_input_devices(*device_host); });
  auto names = co_await std::move(listing);
  if (!names) co_return std::move(names).error();
  co_return lib::Reply(*names);
}

rt::Task<Result<lib::Reply>> cmd_start_mic_test(lib::CommandContext ctx) {
  std::optional<std::string> preferred_mic;
  {
    auto config = co_await ctx.app->state<state::AppState>().config->lock();
    preferred_mic = config->preferred_mic;
  }
  watch_settings_window(*ctx.app);
  auto env = app_mic_env(*ctx.app);
  if (!env) {
    // Like a meter that cannot open its device: only the log shows it.
    log::error(log::kAudio, "mic meter thread: {:?}", env.error());
    co_return lib::Reply(nullptr);
  }
  start_mic_meter(*env, std::move(preferred_mic));
  co_return lib::Reply(nullptr);
}

rt::Task<Result<lib::Reply>> cmd_stop_mic_test(lib::CommandContext ctx) {
  (void)ctx;
  stop_mic_meter();
  co_return lib::Reply(nullptr);
}

}  // namespace sayloom::audio
