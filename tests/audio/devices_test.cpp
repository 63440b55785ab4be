/*
 * Tests how pick_input_device and list_input_devices choose and list inputs on a fake host. A name
 * picks the first device with exactly that name; any other name falls back to the host's default,
 * and no name skips listing entirely. Listing keeps host order and duplicates and drops unreadable
 * names. Each device is given a distinct sample rate so a test can tell which one came back.
 * Errors are checked through their long form, which carries the "enum devices" context and its
 * cause.
 */
#include "audio/devices.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_test_support.hpp"
#include "platform/fake/audio/fake_audio_host.hpp"

namespace sayloom::audio {
namespace {

using platform::fake::FakeAudioHost;
using platform::fake::FakeDeviceSpec;
using ::testing::ElementsAre;

// Both helpers use the shared helper's default stereo 48 kHz F32 configuration and no script.
FakeDeviceSpec named(const char* name) { return testing::device(name); }
FakeDeviceSpec unnamed() { return testing::device(std::nullopt); }

// Which device came back: its index among the fake's devices, found by the
// configuration the test gave each one.
std::uint32_t rate_of(const std::shared_ptr<platform::audio::InputDevice>& device) {
  // Rates 1000 to 1004 stand for devices 0 to 4 in the fixture, so the rate identifies the index.
  return device->default_input_config()->sample_rate;
}

class PickInputDevice : public ::testing::Test {
 protected:
  // Indexes 1 and 3 share a name, index 2 has no readable name, and index 4 is the default.
  void SetUp() override {
    add("Desk Mic", 1000);    // 0
    add("Headset", 1001);     // 1
    add(std::nullopt, 1002);  // 2: name unreadable
    add("Headset", 1003);     // 3: same name as 1
    add("USB Mic", 1004);     // 4: the default
    host.set_default(4);
  }
  void add(std::optional<std::string> name, std::uint32_t rate) {
    host.add_device(
        testing::device(std::move(name), {1, rate, platform::audio::SampleFormat::F32}));
  }
  // True when the fake host's call log contains an input_devices call, that is, when devices were
  // enumerated.
  bool enumerated() const {
    auto calls = host.calls();
    return std::find(calls.begin(), calls.end(), "input_devices") != calls.end();
  }

  FakeAudioHost host;
};

TEST_F(PickInputDevice, ChoosesTheDeviceOfThatExactName) {
  auto device = pick_input_device(host, std::string("Desk Mic"));
  ASSERT_TRUE(device);
  EXPECT_EQ(rate_of(*device), 1000u);
}

TEST_F(PickInputDevice, TwoDevicesWithOneNameGiveTheFirst) {
  auto device = pick_input_device(host, std::string("Headset"));
  ASSERT_TRUE(device);
  EXPECT_EQ(rate_of(*device), 1001u);
}

// Case, blanks and prefixes matter: anything else falls back to the default.
TEST_F(PickInputDevice, AnyOtherNameFallsBackToTheDefault) {
  // Lower case, a trailing blank, a prefix, an empty name and an index-like text all fail to
  // match.
  for (const char* name : {"desk mic", "Desk Mic ", "Desk", "", "#2"}) {
    auto device = pick_input_device(host, std::string(name));
    ASSERT_TRUE(device) << name;
    EXPECT_EQ(rate_of(*device), 1004u) << name;
  }
}

TEST_F(PickInputDevice, WithoutANameTheDefaultIsUsedWithoutListing) {
  auto device = pick_input_device(host, std::nullopt);
  ASSERT_TRUE(device);
  EXPECT_EQ(rate_of(*device), 1004u);
  EXPECT_FALSE(enumerated());
}

TEST_F(PickInputDevice, FailedListingIsWrappedInEnumDevices) {
  // When a name is given, a failed listing fails the pick rather than falling back to the default.
  host.fail_enumeration("host is down");
  auto device = pick_input_device(host, std::string("Desk Mic"));
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().long_form(), "enum devices\n\nCaused by:\n    host is down");
  // Without a name nothing is listed, so the default still works.
  EXPECT_TRUE(pick_input_device(host, std::nullopt));
}

TEST_F(PickInputDevice, NoDefaultDevice) {
  // With no default, both no name and an unmatched name fail with the same message.
  host.set_default(std::nullopt);
  for (auto name : {std::optional<std::string>(), std::optional<std::string>("Unplugged")}) {
    auto device = pick_input_device(host, name);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().long_form(), "no default input device");
  }
  // An exact match never needs the default, so it still succeeds.
  EXPECT_TRUE(pick_input_device(host, std::string("USB Mic")));
}

TEST(ListInputDevices, NamesInOrderWithDuplicatesAndWithoutUnreadable) {
  FakeAudioHost host;
  host.add_device(named("Zeta"));
  host.add_device(unnamed());
  host.add_device(named("Alpha"));
  host.add_device(named("Zeta"));
  auto names = list_input_devices(host);
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, ElementsAre("Zeta", "Alpha", "Zeta"));
}

TEST(ListInputDevices, EmptyAndFailed) {
  FakeAudioHost host;
  auto none = list_input_devices(host);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  host.fail_enumeration("no server");
  auto failed = list_input_devices(host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "enum devices");
  EXPECT_EQ(failed.error().long_form(), "enum devices\n\nCaused by:\n    no server");
}

}  // namespace
}  // namespace sayloom::audio
