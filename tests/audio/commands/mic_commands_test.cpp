// The microphone commands on the fake shell and the fake audio host: what a
// page gets back, which device the test opens, and the settings-window watch.
#include "audio/commands/mic_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "audio/meter.hpp"
#include "lib/commands.hpp"
#include "log/capture.hpp"
#include "platform/fake/audio/fake_audio_host.hpp"
#include "platform/fake/shell/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "runtime/virtual_clock.hpp"
#include "state/app_state.hpp"
#include "support/wait.hpp"
#include "tray/windows.hpp"

namespace sayloom::audio {
namespace {

using platform::audio::SampleFormat;
using platform::fake::FakeAudioHost;
using platform::fake::FakeDeviceSpec;
using ::testing::ElementsAre;
using sayloom::testing::eventually;


// A script-less device. Unlike the shared helper, its configuration must always be given.
FakeDeviceSpec device(std::optional<std::string> name, platform::audio::InputConfig config) {
  FakeDeviceSpec spec;
  spec.name = std::move(name);
  spec.config = config;
  return spec;
}

class MicCommands : public ::testing::Test {
 protected:
  // Registers the fake host as the AudioHost and an AppState with no preferred mic. Starting a
  // test then uses the host's default device unless a test sets a name.
  void SetUp() override {
    app.manage<platform::audio::AudioHost>(host);
    config::Config config;
    config.preferred_mic = std::nullopt;
    app.manage(std::make_shared<state::AppState>(state::make_app_state(config, nullptr)));
  }

  // stop_mic_meter runs first so no meter keeps a stream. all_dropped then checks every stream the
  // host has opened during the test.
  void TearDown() override {
    stop_mic_meter();
    EXPECT_TRUE(all_dropped());
  }

  void set_preferred_mic(std::optional<std::string> name) {
    auto guard = app.state<state::AppState>().config->lock_blocking();
    guard->preferred_mic = std::move(name);
  }

  // Runs a command body as if the settings window sent it, blocking on the runtime until the reply
  // or error is ready.
  Result<lib::Reply> call(lib::TaskBody body, const std::string& name) {
    lib::CommandContext ctx;
    ctx.app = &app;
    ctx.command = name;
    ctx.window_label = "settings";
    return runtime.block_on(body(ctx));
  }

  // Each poll advances virtual time by one level interval, so a sleeping meter thread wakes and
  // can notice it must stop. Returns true once every stream opened so far is dropped.
  bool all_dropped() {
    return eventually([&] {
      clock.advance(kLevelInterval);
      for (std::size_t i = 0; i < host->stream_count(); ++i) {
        if (!host->stream(i)->dropped()) return false;
      }
      return true;
    });
  }

  // The JSON text of each mic-level event the app emitted, in emission order.
  std::vector<std::string> mic_levels() const {
    std::vector<std::string> out;
    for (const auto& e : app.emitted()) {
      if (e.event == "mic-level") out.push_back(e.payload.dump());
    }
    return out;
  }

  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  rt::VirtualClock clock;
  rt::Runtime runtime{2, clock};
  platform::fake::FakeApp app{platform::AppContext{"com.sayloom.test", "Sayloom", "0.2.29", {}},
                              platform::ShellConfig{}, runtime};
};

TEST_F(MicCommands, ListRepliesTheReadableNamesInOrder) {
  // The unnamed device is left out. Both "Desk Mic" entries stay, in insertion order, and the
  // embedded quotes come back escaped in the JSON.
  host->add_device(device("Desk Mic", {1, 48000, SampleFormat::F32}));
  host->add_device(device(std::nullopt, {1, 48000, SampleFormat::F32}));
  host->add_device(device("Headset \"Pro\"", {2, 44100, SampleFormat::I16}));
  host->add_device(device("Desk Mic", {1, 16000, SampleFormat::I16}));
  auto reply = call(cmd_list_audio_devices, "cmd_list_audio_devices");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(), R"(["Desk Mic","Headset \"Pro\"","Desk Mic"])");
}

TEST_F(MicCommands, ListFailureRepliesEnumDevices) {
  // Only the outer "enum devices" context shows in message(); the host's text is not in it.
  host->fail_enumeration("audio server is down");
  auto reply = call(cmd_list_audio_devices, "cmd_list_audio_devices");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "enum devices");
}

TEST_F(MicCommands, StartOpensThePreferredMicAndStopEndsIt) {
  host->add_device(device("Desk Mic", {1, 48000, SampleFormat::F32}));
  host->add_device(device("Headset", {2, 44100, SampleFormat::I16}));
  // The default is Desk Mic, but the preferred name wins. The device has no script, so the first
  // level emitted reads "0.0".
  host->set_default(0);
  set_preferred_mic("Headset");

  auto started = call(cmd_start_mic_test, "cmd_start_mic_test");
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->is_null());
  auto stream = host->wait_for_stream(0);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->device_name(), "Headset");
  ASSERT_TRUE(eventually([&] { return !mic_levels().empty(); }));
  EXPECT_EQ(mic_levels().front(), "0.0");

  auto stopped = call(cmd_stop_mic_test, "cmd_stop_mic_test");
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->is_null());
  EXPECT_TRUE(all_dropped());
  // A second stop does nothing.
  EXPECT_TRUE(call(cmd_stop_mic_test, "cmd_stop_mic_test"));
}

TEST_F(MicCommands, DeviceThatCannotBeMeteredRepliesNullAndLogsOnce) {
  // A U16 device cannot be metered. The start still replies null, the failure is logged exactly
  // once by the meter thread, and no stream or level event appears.
  host->add_device(device("Old Mic", {1, 48000, SampleFormat::U16}));
  host->set_default(0);
  log::CaptureForTest capture;
  auto started = call(cmd_start_mic_test, "cmd_start_mic_test");
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->is_null());
  ASSERT_TRUE(eventually([&] { return capture.contains("mic meter thread"); }));
  EXPECT_THAT(capture.messages(), ElementsAre("mic meter thread: unsupported sample format"));
  EXPECT_TRUE(mic_levels().empty());
  EXPECT_EQ(host->stream_count(), 0u);
}

// Closing the settings window ends the test; other windows do not.
TEST_F(MicCommands, DestroyingTheSettingsWindowStopsTheTest) {
  host->add_device(device("Desk Mic", {1, 48000, SampleFormat::F32}));
  host->set_default(0);
  ASSERT_TRUE(app.build_window(*tray::window_spec(tray::kSettingsLabel)));
  ASSERT_TRUE(app.build_window(*tray::window_spec(tray::kToastLabel)));

  ASSERT_TRUE(call(cmd_start_mic_test, "cmd_start_mic_test"));
  auto stream = host->wait_for_stream(0);
  ASSERT_TRUE(stream);

  // Closing the toast and hiding settings must not stop the meter. Four ticks, each waiting for
  // the meter thread to sleep, show it kept running.
  app.user_close(tray::kToastLabel);
  ASSERT_TRUE(app.get_window(tray::kSettingsLabel)->hide());
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(kLevelInterval);
  }
  EXPECT_FALSE(stream->dropped());

  // Closing the settings window itself triggers the watch, which stops the meter and drops the
  // stream.
  app.user_close(tray::kSettingsLabel);
  EXPECT_TRUE(all_dropped());
}

// The watch is installed once however many tests are started.
TEST_F(MicCommands, RepeatedStartsKeepOneMeterAndOneWatch) {
  host->add_device(device("Desk Mic", {1, 48000, SampleFormat::F32}));
  host->set_default(0);
  ASSERT_TRUE(app.build_window(*tray::window_spec(tray::kSettingsLabel)));
  // Three starts open three streams; waiting for index 2 ensures all have opened before counting
  // live ones.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(call(cmd_start_mic_test, "cmd_start_mic_test"));
  ASSERT_TRUE(host->wait_for_stream(2));
  // The meter threads race to open their streams: which stream belongs to
  // the last start is not known, only that one stays open.
  auto live = [&] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < host->stream_count(); ++i) n += host->stream(i)->dropped() ? 0 : 1;
    return n;
  };
  // Time must move for replaced meter threads to wake and drop their streams, until exactly one
  // remains.
  ASSERT_TRUE(eventually([&] {
    clock.advance(kLevelInterval);
    return live() == 1;
  }));
  // Three more intervals show the count stays at one and no further stream is opened.
  for (int i = 0; i < 3; ++i) {
    clock.advance(kLevelInterval);
    EXPECT_EQ(live(), 1u);
  }
  app.user_close(tray::kSettingsLabel);
  EXPECT_TRUE(all_dropped());
}

// The three commands are in the dispatcher's table, as task commands.
TEST(MicCommandTable, AllThreeRunAsTasks) {
  // Each name must be in find_command's table with a task runner and no inline runner.
  for (const char* name : {"cmd_list_audio_devices", "cmd_start_mic_test", "cmd_stop_mic_test"}) {
    const lib::CommandEntry* entry = lib::find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_NE(entry->run_task, nullptr) << name;
    EXPECT_EQ(entry->run_inline, nullptr) << name;
  }
}

}  // namespace
}  // namespace sayloom::audio
