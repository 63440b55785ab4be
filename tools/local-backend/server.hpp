// The local backend: an HTTP server on the loopback interface that answers
// every request the Sayloom program makes of its hosted backend and website
// (transcription, clean-up, usage, billing portal, telemetry, the sign-in page
// with its deep link, the account pages and the update feed).
//
// Threads: `create`, `bind`, `run` and `stop` are called by the owner; `run`
// blocks on the calling thread while the HTTP library serves requests on its
// own pool of threads; `stop` may be called from any thread. A request is
// screened on its headers before its body is read: its Host must name this
// server, and the API routes need a valid bearer token. The handlers take
// the usage store's and the recogniser's own locks, never both at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "recognizer.hpp"

namespace sayloom::local_backend {

inline constexpr int kDefaultPort = 48219;
inline constexpr std::string_view kLoopback = "127.0.0.1";

struct BackendOptions {
  std::filesystem::path data_dir;
  // Largest request body, in any framing: a larger one gets 413 once more
  // has arrived (or at once when its Content-Length says so), and no more
  // of it is read.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // Words an account may transcribe on this machine.
  std::uint64_t word_limit = 1'000'000;
  // The version the feed reports when no newer package is published.
  std::string current_version = SAYLOOM_LOCAL_BACKEND_VERSION;
  // One line per call, without a line break. Never receives a token or a key.
  std::function<void(std::string_view)> log;
};

class LocalBackend {
 public:
  static Result<std::unique_ptr<LocalBackend>> create(BackendOptions options,
                                                      std::unique_ptr<Recognizer> recognizer);
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  // Binds 127.0.0.1:`port` (0: a free port) and returns the port.
  Result<int> bind(int port);
  // Serves until `stop` (returns at once when `stop` came first).
  void run();
  // Ends `run`; may be called before, during or after it, and more than once.
  void stop();
  // "http://127.0.0.1:<port>" once bound.
  std::string origin() const;

 private:
  struct Impl;
  explicit LocalBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sayloom::local_backend
