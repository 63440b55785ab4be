// Helpers shared by the microphone tests: a private temporary folder, a WAV
// reader, an event recorder and a MicEnv on the fake audio host with a
// runtime in virtual time.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/mic_env.hpp"
#include "platform/fake/audio/fake_audio_host.hpp"
#include "runtime/runtime.hpp"
#include "runtime/virtual_clock.hpp"
#include "support/wait.hpp"

namespace sayloom::audio::testing {

// A fake device description (failures and scripts are set on the result).
inline platform::fake::FakeDeviceSpec device(
    std::optional<std::string> name,
    platform::audio::InputConfig config = {2, 48000, platform::audio::SampleFormat::F32},
    std::vector<platform::fake::FakeBuffer> script = {}) {
  platform::fake::FakeDeviceSpec spec;
  spec.name = std::move(name);
  spec.config = config;
  spec.script = std::move(script);
  return spec;
}

using sayloom::testing::eventually;

// A fresh folder under the temporary directory, removed with its content.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sayloom-audio-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) std::abort();
    path_ = buffer.data();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

struct WavFile {
  std::vector<std::uint8_t> bytes;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t riff_size = 0;
  std::uint32_t data_size = 0;
  std::vector<std::int16_t> samples;
};

// Reads a canonical 44-byte-header PCM file; nullopt when it is not one.
inline std::optional<WavFile> read_wav(const std::filesystem::path& path) {
  WavFile wav;
  wav.bytes = read_bytes(path);
  const auto& b = wav.bytes;
  if (b.size() < 44) return std::nullopt;
  if (std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0 ||
      std::memcmp(&b[12], "fmt ", 4) != 0 || std::memcmp(&b[36], "data", 4) != 0) {
    return std::nullopt;
  }
  wav.riff_size = u32_at(b, 4);
  wav.channels = u16_at(b, 22);
  wav.sample_rate = u32_at(b, 24);
  wav.data_size = u32_at(b, 40);
  for (std::size_t at = 44; at + 1 < b.size(); at += 2) {
    wav.samples.push_back(static_cast<std::int16_t>(u16_at(b, at)));
  }
  return wav;
}

// Number of open file descriptors of this process.
inline std::size_t open_fd_count() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Records every emitted event as (name, compact JSON payload).
class EventLog {
 public:
  EmitEvent emitter() {
    return [this](std::string_view event, const nlohmann::json& payload) -> Result<void> {
      {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload.dump());
      }
      changed_.notify_all();
      return {};
    };
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads(std::string_view event = kMicLevelEvent) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A fake host, a runtime in virtual time and an event log, wired into a MicEnv.
// The emitter points at `events`; threads started with env() must have
// ended before the fixture goes (tests wait for that).
class MicFixture : public ::testing::Test {
 protected:
  MicEnv env() { return MicEnv{host, &runtime, events.emitter()}; }

  // Moves virtual time by one level interval once a thread sleeps on it.
  bool tick(std::size_t sleepers = 1) {
    if (!clock.wait_for_sleepers(sleepers, std::chrono::seconds(30))) return false;
    clock.advance(kLevelInterval);
    return true;
  }

  std::shared_ptr<platform::fake::FakeAudioHost> host =
      std::make_shared<platform::fake::FakeAudioHost>();
  rt::VirtualClock clock;
  EventLog events;
  rt::Runtime runtime{1, clock};
  TempDir dir;
};

}  // namespace sayloom::audio::testing
