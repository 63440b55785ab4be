// A private PulseAudio daemon for one test: its own runtime folder, home and
// socket (nothing shared with a desktop session or with tests running in
// parallel), one null sink, and pipe sources fed with a sine tone in real
// time from threads of the test process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse/pulse_host.hpp"

// The test process's environment, which pactl runs with; the daemon instead gets a small one of
// its own.
extern char** environ;

namespace sayloom::platform::pulse::testing {

// Feeders write 32-bit floats for "float32le" and 16-bit little-endian samples for any other
// format.
struct PipeSource {
  std::string name;         // the server's identifier
  std::string description;  // what the desktop shows
  std::string format;       // "s16le" or "float32le"
  std::uint32_t rate;
  std::uint16_t channels;
};

// A 440 Hz sine with peak 0.5 is written to every channel of every source.
inline constexpr double kToneHz = 440.0;
inline constexpr double kToneAmplitude = 0.5;  // RMS 0.354

class PulseDaemon {
 public:
  // SIGPIPE is ignored so that writing to a FIFO with no reader gives an error instead of ending
  // the test process. If mkdtemp fails, dir_ stays empty, no daemon starts and wait_ready()
  // returns false.
  explicit PulseDaemon(std::vector<PipeSource> sources) : sources_(std::move(sources)) {
    ::signal(SIGPIPE, SIG_IGN);
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sayloom-pulse-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return;
    dir_ = buffer.data();
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "run");
    // The runtime folder is kept private to its owner.
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    start_daemon();
  }

  // Feeders are joined before the daemon is killed and the folder is removed afterwards, so no
  // thread is still writing into deleted FIFOs.
  ~PulseDaemon() {
    stop_feeders();
    kill_now();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // "unix:<folder>/native"
  std::string server() const { return "unix:" + (dir_ / "native").string(); }

  // True once the server answers and lists every pipe source; the feeders
  // then run.
  bool wait_ready(std::chrono::seconds limit = std::chrono::seconds(15)) {
    // pid_ is -1 when the spawn failed or the daemon was already killed.
    if (pid_ <= 0) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (server_lists_all_sources()) {
        // Feeders start only now, because a non-blocking write-only open of a FIFO fails until the
        // pipe source has it open for reading.
        start_feeders();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Runs pactl against this server; returns its standard output.
  std::string pactl(const std::vector<std::string>& args) const {
    // Standard error is sent to the same file, so error text is returned too; each call overwrites
    // the file.
    const auto out = dir_ / "pactl.out";
    std::vector<std::string> argv = {"pactl", "-s", server()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn(argv, out, environ);
    if (pid > 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    std::ifstream in(out);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The daemon's own log (for failure messages).
  std::string log() const {
    std::ifstream in(dir_ / "daemon.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Ends the daemon at once (the server "goes away").
  void kill_now() {
    // Reaping after SIGKILL leaves no zombie; pid_ = -1 turns later calls, including the
    // destructor's, into no-ops.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  // Output is opened as fd 1 (truncated) and fd 2 is made a copy of it. The program is searched
  // for on PATH, and -1 is returned if it cannot be started.
  static pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& output,
                     char* const* envp) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  void start_daemon() {
    // Running in the foreground makes the spawned pid the daemon itself. -n skips the default
    // configuration, idle exit is disabled, and the private socket allows anonymous clients. The
    // null sink named speaker provides the speaker.monitor source.
    std::vector<std::string> args = {
        "pulseaudio",
        "--daemonize=no",
        "-n",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--disallow-exit",
        "--realtime=no",
        "--high-priority=no",
        "--disable-shm=yes",
        "--log-target=stderr",
        "--log-level=error",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string(),
        "--load=module-null-sink sink_name=speaker"};
    // One pipe source per entry, reading the FIFO in the private folder, with the description set
    // as a quoted property.
    for (const auto& s : sources_) {
      args.push_back("--load=module-pipe-source source_name=" + s.name +
                     " file=" + fifo(s).string() + " format=" + s.format +
                     " rate=" + std::to_string(s.rate) + " channels=" + std::to_string(s.channels) +
                     " source_properties=\"device.description='" + s.description + "'\"");
    }
    // Only these four variables are passed, so the daemon sees the private home, runtime folder
    // and config folder rather than a desktop session's.
    const std::string home = "HOME=" + (dir_ / "home").string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + (dir_ / "run").string();
    const std::string config = "XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string();
    const char* path = std::getenv("PATH");
    const std::string path_var = std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
    std::vector<char*> envp = {const_cast<char*>(home.c_str()), const_cast<char*>(runtime.c_str()),
                               const_cast<char*>(config.c_str()),
                               const_cast<char*>(path_var.c_str()), nullptr};
    pid_ = spawn(args, dir_ / "daemon.log", envp.data());
  }

  std::filesystem::path fifo(const PipeSource& s) const { return dir_ / (s.name + ".fifo"); }

  // Probes with a throwaway host; ready once it reports at least as many input devices as there
  // are pipe sources.
  bool server_lists_all_sources() const {
    auto host = make_pulse_host({.client_name = "probe", .server = server()});
    if (!host) return false;
    auto devices = (*host)->input_devices();
    return devices && devices->size() >= sources_.size();
  }

  void start_feeders() {
    for (const auto& s : sources_) {
      // Each thread gets its own copy of the source description.
      feeders_.emplace_back([this, s] { feed(s); });
    }
  }

  void stop_feeders() {
    // Set before the join; each feeder checks it once per 10 ms chunk.
    stopping_ = true;
    for (auto& t : feeders_) t.join();
    feeders_.clear();
  }

  // Writes the tone in 10 ms chunks at the source's real-time pace (a pipe
  // source stalls when its FIFO runs dry).
  void feed(PipeSource s) {
    // Non-blocking, so a full FIFO never stalls the feeder.
    const int fd = ::open(fifo(s).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // Frames per 10 ms chunk, truncated: 8000 Hz gives 80, 22050 Hz gives 220.
    const std::uint32_t frames = s.rate / 100;
    std::uint64_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
      std::vector<unsigned char> bytes;
      for (std::uint32_t i = 0; i < frames; ++i, ++frame) {
        // The frame counter runs across chunks, so the sine has no phase jump between writes.
        const double v = kToneAmplitude * std::sin(2.0 * std::numbers::pi * kToneHz *
                                                   static_cast<double>(frame) / s.rate);
        for (std::uint16_t c = 0; c < s.channels; ++c) {
          if (s.format == "float32le") {
            // The float's bytes are copied as they lie in memory.
            const float f = static_cast<float>(v);
            unsigned char raw[4];
            std::memcpy(raw, &f, 4);
            bytes.insert(bytes.end(), raw, raw + 4);
          } else {
            // Scaled to 16-bit range and written low byte first.
            const auto x = static_cast<std::int16_t>(v * 32767.0);
            bytes.push_back(static_cast<unsigned char>(x & 0xFF));
            bytes.push_back(static_cast<unsigned char>((x >> 8) & 0xFF));
          }
        }
      }
      // A full FIFO (the daemon is behind or gone) drops the chunk.
      if (::write(fd, bytes.data(), bytes.size()) < 0 && errno != EAGAIN) break;
      // Advancing from a fixed schedule instead of from the time after the write keeps sleep
      // delays from adding up.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  }

  std::vector<PipeSource> sources_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> feeders_;
};

}  // namespace sayloom::platform::pulse::testing
