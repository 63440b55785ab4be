// Benchmark (not a test): the time one dictation spends in the HTTP client,
// against the scripted test backend on 127.0.0.1 (instant replies): the
// upload of a 78 KB recording as the transcription job sends it, then the
// clean-up call, on one shared client as in the program. Each round's two
// calls are timed from the send to the decoded reply; the first round opens
// the connection, the others reuse it.
//
//   bench_client [rounds]        (default 200)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/cleanup.hpp"
#include "api/records.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/test_backend/test_backend.hpp"

namespace {

using namespace sayloom;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 200;
  testing::TestBackend backend;
  backend.script("POST", std::string(api::kTranscribePath),
                 testing::Reply::json(200, R"({"text":"hello world","words_used":2})"));
  backend.script("POST", std::string(api::kCleanupPath),
                 testing::Reply::json(200, R"({"text":"Hello world."})"));
  auto client = net::HttpClient::create({.user_agent = net::user_agent()});
  if (!client) {
    fmt::print(stderr, "{}\n", client.error().message());
    return 1;
  }
  config::Config config;
  config.backend_url = backend.url();
  config.language = "en";
  config.preset = "clean";
  // 2.45 s of 16 kHz mono 16-bit audio: 78 KB.
  const std::string wav(78'444, '\x11');

  rt::Runtime runtime(2);
  std::vector<double> total;
  std::vector<double> upload;
  std::vector<double> cleanup;
  int failures = 0;
  for (int i = 0; i < rounds; ++i) {
    const Clock::time_point start = Clock::now();
    net::Request request = net::Request::post(api::endpoint_url(config.backend_url, api::kTranscribePath));
    request.bearer_token = "tok";
    request.body_kind = net::Request::Body::Multipart;
    request.parts = {net::FormPart{"file", wav, std::string("audio.wav"), std::string("audio/wav")},
                     net::FormPart{"preset", config.preset, std::nullopt, std::nullopt},
                     net::FormPart{"language", config.language, std::nullopt, std::nullopt}};
    Result<net::Response> sent = runtime.block_on((*client)->send(std::move(request)));
    const bool uploaded = sent && sent->is_success() && sent->body &&
                          api::parse_transcribe_response(*sent->body).ok();
    const double upload_ms = ms_since(start);
    const Clock::time_point second = Clock::now();
    Result<std::string> cleaned = runtime.block_on(
        api::cleanup_text(*client, config, "tok", "hello world", std::nullopt, false));
    const double cleanup_ms = ms_since(second);
    if (!uploaded || !cleaned) {
      ++failures;
      continue;
    }
    if (i == 0) {
      fmt::print("first round (new connection): {:.3f} ms\n", upload_ms + cleanup_ms);
      continue;
    }
    upload.push_back(upload_ms);
    cleanup.push_back(cleanup_ms);
    total.push_back(upload_ms + cleanup_ms);
  }
  auto row = [](const char* name, const std::vector<double>& v) {
    fmt::print("{:<22} median {:.3f} ms   p10 {:.3f}   p90 {:.3f}\n", name, quantile(v, 0.5),
               quantile(v, 0.1), quantile(v, 0.9));
  };
  fmt::print("{} rounds on a reused connection ({} failed)\n", total.size(), failures);
  row("upload (78 KB)", upload);
  row("clean-up", cleanup);
  row("dictation (both)", total);
  std::vector<int> ports;
  for (const auto& r : backend.requests()) ports.push_back(r.client_port);
  std::sort(ports.begin(), ports.end());
  fmt::print("connections used: {}\n",
             std::distance(ports.begin(), std::unique(ports.begin(), ports.end())));
  return failures == 0 ? 0 : 1;
}
