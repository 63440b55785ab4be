// The local backend's executable on its own, spoken to over raw sockets as
// any local program or web page could: uploads over the body limit in any
// framing, refused before their body is read or while it arrives, with the
// server's memory staying flat; and requests that name another host refused
// on every route.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "backend_process.hpp"
#include "local_backend_fixture.hpp"

namespace sayloom::local_backend {
namespace {

using testing::BackendProcess;
using testing::TempDir;
using ::testing::HasSubstr;

// The limit the executable applies to a request body.
constexpr std::size_t kLimit = std::size_t{64} << 20;
// How much the server's peak memory may grow over a run of uploads past the
// limit: about one body at the limit. AddressSanitizer's allocator keeps freed
// blocks in quarantine (up to 256 MB) and adds shadow memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRoomKb = 7 * static_cast<long>(kLimit / 1024);
#else
constexpr long kRoomKb = 2 * static_cast<long>(kLimit / 1024);
#endif
// Under ThreadSanitizer the peak says nothing about the server: every byte
// it touches gets shadow and meta memory of the sanitizer's own, several
// times its size, which is mapped on first touch and counted in VmHWM (a run
// of these uploads took the peak from 34 to 370 MB). The bound is judged in
// the plain and the AddressSanitizer builds; the refusals are judged in all.
#if defined(__SANITIZE_THREAD__)
constexpr bool kPeakMeansSomething = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kPeakMeansSomething = false;
#else
constexpr bool kPeakMeansSomething = true;
#endif
#else
constexpr bool kPeakMeansSomething = true;
#endif

struct Reply {
  int status = 0;  // 0: no reply
  std::string text;
  std::size_t body_sent = 0;  // bytes of body sent before the reply came
};

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool readable(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, wait_ms) > 0;
}

// Sends `head` (request line and headers), then up to `body_bytes` of body
// from `next_piece`, one piece at a time, as long as no reply has come; then
// reads the reply until the server closes the connection.
Reply exchange(int port, const std::string& head, std::size_t body_bytes,
               const std::function<std::string(std::size_t sent)>& next_piece) {
  Reply reply;
  const int fd = connect_to(port);
  if (fd < 0) return reply;
  bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  while (open && reply.body_sent < body_bytes && !readable(fd, 0)) {
    const std::string piece = next_piece(reply.body_sent);
    open = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(piece.size());
    if (open) reply.body_sent += piece.size();
  }
  // Generous: a server that waits for a body nobody sends answers never.
  char buffer[4096];
  while (readable(fd, 30'000)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (reply.text.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(reply.text.substr(9, 3));
  return reply;
}

Reply simple(int port, const std::string& head) {
  return exchange(port, head, 0, [](std::size_t) { return std::string(); });
}

class BackendProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No speech model: nothing here is transcribed, and memory stays that
    // of the server alone.
    backend_ = std::make_unique<BackendProcess>(dir_.path(), std::vector<std::string>{"--model-dir", "/nonexistent"});
    ASSERT_FALSE(backend_->origin().empty()) << backend_->log();
    port_ = backend_->port();
    host_ = fmt::format("127.0.0.1:{}", port_);
  }

  std::string sign_in(const std::string& email_form_value) {
    const std::string body = "email=" + email_form_value;
    auto reply = simple(port_, fmt::format("POST /connect-app HTTP/1.1\r\nHost: {0}\r\nOrigin: http://{0}\r\n"
                                           "Content-Type: application/x-www-form-urlencoded\r\n"
                                           "Content-Length: {1}\r\n\r\n{2}",
                                           host_, body.size(), body));
    EXPECT_EQ(reply.status, 200) << reply.text;
    const auto from = reply.text.find("token=");
    if (from == std::string::npos) return {};
    return reply.text.substr(from + 6, reply.text.find('&', from) - from - 6);
  }

  TempDir dir_;
  std::unique_ptr<BackendProcess> backend_;
  int port_ = 0;
  std::string host_;
};

// One chunk of `size` bytes of zeros in chunked framing.
std::string chunk(std::size_t size) { return fmt::format("{:x}\r\n{}\r\n", size, std::string(size, '\0')); }

TEST_F(BackendProcessTest, UploadsOverTheLimitAreRefusedBeforeOrWhileTheyArriveAndMemoryStaysFlat) {
  const std::string token = sign_in("ann%40example.org");
  ASSERT_FALSE(token.empty());
  const long before_kb = backend_->status_kb("VmHWM").value_or(0);
  ASSERT_GT(before_kb, 0);

  constexpr std::size_t kPiece = std::size_t{1} << 20;
  // Eight times the limit: read whole, it would take the server's memory
  // far past any bound below.
  constexpr std::size_t kHuge = 8 * kLimit;
  const std::string multipart_start =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
      "Content-Type: audio/wav\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::size_t body_bytes;
    std::function<std::string(std::size_t)> piece;
    int status;
    bool before_the_body;  // refused with nothing of the body sent
  };
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  const auto chunks = [](std::size_t) { return chunk(kPiece); };
  const Case cases[] = {
      {"chunked, no token", fmt::format("POST /api/v1/transcribe HTTP/1.1\r\nHost: {}\r\n"
                                        "Transfer-Encoding: chunked\r\n\r\n", host_),
       0, chunks, 401, true},
      {"chunked, a token of another key",
       fmt::format("POST /api/v1/cleanup HTTP/1.1\r\nHost: {}\r\nAuthorization: Bearer a.b.c\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n", host_),
       0, chunks, 401, true},
      {"chunked JSON with a token",
       fmt::format("POST /api/v1/cleanup HTTP/1.1\r\nHost: {}\r\n{}Content-Type: application/json\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n", host_, auth),
       kHuge, chunks, 413, false},
      {"chunked multipart recording with a token",
       fmt::format("POST /api/v1/transcribe HTTP/1.1\r\nHost: {}\r\n{}"
                   "Content-Type: multipart/form-data; boundary=XyZ\r\nTransfer-Encoding: chunked\r\n\r\n",
                   host_, auth),
       kHuge,
       [&](std::size_t sent) {
         return sent == 0 ? fmt::format("{:x}\r\n{}\r\n", multipart_start.size(), multipart_start) : chunk(kPiece);
       },
       413, false},
      {"chunked sign-in form", fmt::format("POST /connect-app HTTP/1.1\r\nHost: {0}\r\nOrigin: http://{0}\r\n"
                                           "Content-Type: application/x-www-form-urlencoded\r\n"
                                           "Transfer-Encoding: chunked\r\n\r\n", host_),
       kHuge, chunks, 413, false},
      {"no length and no chunks, until the connection ends",
       fmt::format("POST /api/v1/telemetry HTTP/1.1\r\nHost: {}\r\n{}Content-Type: application/json\r\n\r\n",
                   host_, auth),
       kHuge, [](std::size_t) { return std::string(kPiece, ' '); }, 413, false},
      {"a length over the limit", fmt::format("POST /api/v1/transcribe HTTP/1.1\r\nHost: {}\r\n{}"
                                              "Content-Length: {}\r\n\r\n", host_, auth, kHuge),
       0, chunks, 413, true},
      {"a body to a path that takes none", fmt::format("PUT /dashboard HTTP/1.1\r\nHost: {}\r\n"
                                                       "Transfer-Encoding: chunked\r\n\r\n", host_),
       0, chunks, 404, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = exchange(port_, c.head, c.body_bytes, c.piece);
    EXPECT_EQ(reply.status, c.status) << reply.text.substr(0, 300);
    // One whole reply, and nothing after it (the rest of the body is never
    // taken for further requests).
    EXPECT_EQ(reply.text.find("HTTP/1.1", 1), std::string::npos) << reply.text.substr(0, 600);
    if (c.before_the_body) {
      EXPECT_EQ(reply.body_sent, 0u);
    } else {
      // Refused once the limit was passed, long before the whole body.
      EXPECT_GT(reply.body_sent, kLimit / 2);
      EXPECT_LT(reply.body_sent, kHuge);
    }
  }

  // The server serves on.
  const Reply me = simple(port_, fmt::format("GET /api/v1/me HTTP/1.1\r\nHost: {}\r\n{}\r\n", host_, auth));
  EXPECT_EQ(me.status, 200) << me.text;
  // Bounded by the limit, not by what was sent (eight times the limit, four
  // times over).
  const long after_kb = backend_->status_kb("VmHWM").value_or(0);
  std::cout << "server VmHWM: " << before_kb << " kB before the uploads, " << after_kb << " kB after\n";
  RecordProperty("vmhwm_before_kb", static_cast<int>(before_kb));
  RecordProperty("vmhwm_after_kb", static_cast<int>(after_kb));
  if (kPeakMeansSomething) {
    EXPECT_LT(after_kb - before_kb, kRoomKb) << "kB";
  }
}

TEST_F(BackendProcessTest, AnswersOnlyToItsOwnAddressOnEveryRoute) {
  const std::string token = sign_in("ann%40example.org");
  ASSERT_FALSE(token.empty());
  const std::string port = std::to_string(port_);
  struct Route {
    const char* method;
    const char* path;
    std::string extra;  // further header lines and the body
  };
  const std::string form = "email=eve%40example.org";
  const Route routes[] = {
      {"GET", "/dashboard", "\r\n"},
      {"GET", "/connect-app", "\r\n"},
      {"GET", "/", "\r\n"},
      {"GET", "/appcast-linux.json", "\r\n"},
      {"GET", "/updates/nothing.tar.gz", "\r\n"},
      {"GET", "/api/v1/me", "Authorization: Bearer " + token + "\r\n\r\n"},
      {"POST", "/connect-app",
       fmt::format("Origin: http://127.0.0.1:{}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   "Content-Length: {}\r\n\r\n{}",
                   port, form.size(), form)},
  };
  const std::string foreign_hosts[] = {"rebound.example:" + port,
                                       "rebound.example",
                                       "127.0.0.1:1",
                                       "localhost.rebound.example:" + port,
                                       "127.0.0.2:" + port,
                                       ""};
  const auto send = [&](const Route& route, const std::string& host) {
    const std::string host_line = host.empty() ? "" : "Host: " + host + "\r\n";
    return simple(port_, fmt::format("{} {} HTTP/1.1\r\n{}{}", route.method, route.path, host_line, route.extra));
  };
  const auto dashboard = [&] {
    return simple(port_, fmt::format("GET /dashboard HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", port)).text;
  };
  for (const auto& route : routes) {
    for (const std::string& host : foreign_hosts) {
      SCOPED_TRACE(fmt::format("{} {} with Host: {}", route.method, route.path, host));
      const Reply reply = send(route, host);
      EXPECT_EQ(reply.status, 421) << reply.text;
      EXPECT_THAT(reply.text, ::testing::Not(HasSubstr("example.org")));
    }
  }
  // The sign-in posted under a foreign name made no account.
  EXPECT_THAT(dashboard(), ::testing::Not(HasSubstr("eve@example.org")));

  for (const auto& route : routes) {
    for (const std::string& host :
         {"127.0.0.1:" + port, "localhost:" + port, "LocalHost:" + port, std::string("127.0.0.1")}) {
      SCOPED_TRACE(fmt::format("{} {} with Host: {}", route.method, route.path, host));
      const Reply reply = send(route, host);
      EXPECT_GT(reply.status, 0);
      EXPECT_NE(reply.status, 421) << reply.text;
    }
  }
  const std::string accounts = dashboard();
  EXPECT_THAT(accounts, HasSubstr("ann@example.org"));
  EXPECT_THAT(accounts, HasSubstr("eve@example.org"));
}

}  // namespace
}  // namespace sayloom::local_backend
