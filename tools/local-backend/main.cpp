// sayloom-local-backend: this machine's stand-in for the Sayloom website and
// backend. See README.md in this folder.
#include <fmt/format.h>
#include <malloc.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <time.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "data_dir.hpp"
#include "recognizer.hpp"
#include "server.hpp"
#include "wav.hpp"

namespace lb = sayloom::local_backend;

namespace {

// This is a fmt format string: the two {} placeholders are filled with the default port and the
// default model folder when it is printed.
constexpr const char* kUsage = R"(Usage: sayloom-local-backend [options]
  --port N          listen on 127.0.0.1:N (default {}; 0 picks a free port)
  --data-dir DIR    token key, usage counts and published updates
                    (default $XDG_DATA_HOME/sayloom-local-backend)
  --model-dir DIR   PocketSphinx model folder (default {})
  --word-limit N    words each account may transcribe (default 1000000)
  --bench FILE.wav  transcribe a 16 kHz mono WAV file, print the text and the
                    recognition time per second of audio, and exit
The first line on standard output is "listening on http://127.0.0.1:<port>".
)";

// Serialises log lines from the server's worker threads so that lines do not interleave on stderr.
std::mutex log_mutex;

void log_line(std::string_view line) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::lock_guard lock(log_mutex);
  fmt::print(stderr, "{} [local-backend] {}\n", stamp, line);
}

std::optional<std::uint64_t> number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // Rejects empty text, trailing characters, overflow (strtoull sets ERANGE) and a leading '-'.
  // Without that last check, strtoull would turn "-1" into the largest value.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return std::nullopt;
  return v;
}

// CPU time of the calling thread (the decoder runs on it): a figure that a
// busy machine disturbs less than wall time.
double thread_cpu_seconds() {
  timespec ts{};
  // CLOCK_THREAD_CPUTIME_ID counts only time this thread spent running.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int bench(const std::string& file, const std::filesystem::path& model_dir) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The WAV reader is asked for 16000 Hz audio, as the usage text requires of --bench files.
  auto pcm = lb::read_wav(bytes, 16000);
  if (!pcm.ok()) {
    fmt::print(stderr, "{}: {}\n", file, pcm.error());
    return 1;
  }
  lb::PocketSphinxRecognizer recognizer(model_dir);
  // Model loading is timed separately, so the per-second figures cover recognition only.
  auto t0 = std::chrono::steady_clock::now();
  if (auto loaded = recognizer.load(); !loaded.ok()) {
    fmt::print(stderr, "{}\n", loaded.error());
    return 1;
  }
  auto t1 = std::chrono::steady_clock::now();
  const double cpu0 = thread_cpu_seconds();
  auto text = recognizer.recognize(pcm->samples);
  const double cpu = thread_cpu_seconds() - cpu0;
  auto t2 = std::chrono::steady_clock::now();
  if (!text.ok()) {
    fmt::print(stderr, "{}\n", text.error());
    return 1;
  }
  const double load_s = std::chrono::duration<double>(t1 - t0).count();
  const double run_s = std::chrono::duration<double>(t2 - t1).count();
  // The floor of 1e-9 s keeps an empty recording from dividing by zero.
  const double audio_s = std::max(pcm->seconds(), 1e-9);
  fmt::print(
      "text: {}\naudio: {:.2f} s\nmodel load: {:.2f} s\nrecognition: {:.2f} s wall, {:.2f} s CPU "
      "({:.3f} s wall and {:.3f} s CPU per second of audio)\n",
      *text, pcm->seconds(), load_s, run_s, cpu, run_s / audio_s, cpu / audio_s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int port = lb::kDefaultPort;
  std::optional<std::filesystem::path> data_dir;
  std::filesystem::path model_dir = lb::default_model_dir();
  std::uint64_t word_limit = 1'000'000;
  std::optional<std::string> bench_file;
  // An option that needs a value but comes last in the list falls through to the error branch.
  // Exit codes are 0 for help, 2 for bad options and 1 for failures at run time.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      fmt::print(kUsage, lb::kDefaultPort, lb::default_model_dir().string());
      return 0;
    } else if (arg == "--port" && has_value) {
      auto v = number(argv[++i]);
      // 0 is allowed and lets the system pick a free port, which `origin()` then reports.
      if (!v || *v > 65535) {
        fmt::print(stderr, "--port needs a number from 0 to 65535\n");
        return 2;
      }
      port = static_cast<int>(*v);
    } else if (arg == "--data-dir" && has_value) {
      data_dir = argv[++i];
    } else if (arg == "--model-dir" && has_value) {
      model_dir = argv[++i];
    } else if (arg == "--word-limit" && has_value) {
      auto v = number(argv[++i]);
      if (!v) {
        fmt::print(stderr, "--word-limit needs a number\n");
        return 2;
      }
      word_limit = *v;
    } else if (arg == "--bench" && has_value) {
      bench_file = argv[++i];
    } else {
      fmt::print(stderr, "unknown or incomplete option: {}\n", arg);
      fmt::print(stderr, kUsage, lb::kDefaultPort, lb::default_model_dir().string());
      return 2;
    }
  }
  // Bench mode returns before the data folder, signal and server set-up, so it needs no data
  // folder.
  if (bench_file) return bench(*bench_file, model_dir);

  // Request bodies (up to the body limit) are read on the HTTP library's
  // worker threads: with a fixed threshold their buffers come from and go
  // back to the system, where the allocator would otherwise keep up to the
  // limit in each thread's arena after a large upload.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  if (!data_dir) {
    auto d = lb::default_data_dir();
    if (!d.ok()) {
      fmt::print(stderr, "sayloom-local-backend: {}\n", d.error());
      return 1;
    }
    data_dir = *d;
  }

  // SIGINT and SIGTERM end the server through one waiting thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocking here means threads created afterwards inherit the mask. SIGINT and SIGTERM then reach
  // only the `sigwait` below instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // With SIGPIPE ignored, writing to a socket the client closed returns an error instead of
  // killing the process.
  signal(SIGPIPE, SIG_IGN);

  auto recognizer = std::make_unique<lb::PocketSphinxRecognizer>(model_dir);
  // A raw pointer is kept because ownership moves into the backend. The backend outlives the
  // preload thread, which is joined before `main` returns.
  lb::PocketSphinxRecognizer* model = recognizer.get();
  lb::BackendOptions options;
  options.data_dir = *data_dir;
  options.word_limit = word_limit;
  options.log = log_line;
  auto backend = lb::LocalBackend::create(std::move(options), std::move(recognizer));
  if (!backend.ok()) {
    fmt::print(stderr, "sayloom-local-backend: {:?}\n", backend.error());
    return 1;
  }
  auto bound = (*backend)->bind(port);
  if (!bound.ok()) {
    fmt::print(stderr, "sayloom-local-backend: {}\n", bound.error());
    return 1;
  }
  // A parent process reading stdout learns the port from this first line. The flush matters
  // because stdout to a pipe is fully buffered.
  fmt::print("listening on {}\n", (*backend)->origin());
  std::fflush(stdout);
  log_line(fmt::format("listening on {}, data in {}", (*backend)->origin(), data_dir->string()));

  // The model loads while the first requests (sign-in, usage) are served.
  std::thread preload([model] {
    // A failed load is only logged; the server keeps serving the requests that need no model.
    if (auto loaded = model->load(); !loaded.ok()) log_line(fmt::format("{}", loaded.error()));
  });
  // It captures locals by reference, which is valid because the thread is joined before they go
  // out of scope.
  std::thread stopper([&stop_signals, &backend] {
    int sig = 0;
    // `sigwait` blocks until SIGINT or SIGTERM is pending for this thread.
    sigwait(&stop_signals, &sig);
    (*backend)->stop();
  });
  (*backend)->run();
  preload.join();
  // `run` returned by itself only when listening failed; wake the stopper.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  log_line("stopped");
  return 0;
}
