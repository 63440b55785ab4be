/*
 * Exercises the HTTP client against local servers: the exact bytes of request heads, status and
 * body handling, connection reuse, multipart forms, requests rejected before sending, transport
 * and body errors, cancellation, proxies taken from the environment, single delivery over a dead
 * reused connection, international host names, redirects, TLS verification and streaming body
 * sinks. Most tests use the fixture, which owns a two-thread runtime, a scripted TestBackend and a
 * client, and drive one request to completion with block_on. Tests about concurrency spawn a task
 * that reports through a Slot while the test thread waits. The servers record what arrived, so
 * each test checks both the reply and the bytes the server saw.
 */
#include "net/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/keep_alive_drop_server.hpp"
#include "net/raw_http_server.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timeout.hpp"
#include "runtime/virtual_clock.hpp"
#include "support/test_backend/test_backend.hpp"

namespace sayloom::net {
namespace {

using sayloom::testing::KeepAliveDropServer;
using sayloom::testing::RawHttpServer;
using sayloom::testing::Reply;
using sayloom::testing::TestBackend;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A value that a task hands to the test thread.
template <class T>
class Slot {
 public:
  // Emplacing replaces any earlier value; notify_all wakes a take() that is already waiting.
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_.emplace(std::move(value));
    cv_.notify_all();
  }
  bool has_value() {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }
  // Waits for the value (the limit is a safety net against a hanging test).
  T take() {
    std::unique_lock lock(mutex_);
    // The predicate covers both spurious wake-ups and a value that was set before take() began
    // waiting.
    cv_.wait_for(lock, std::chrono::seconds(60), [this] { return value_.has_value(); });
    // The exception escapes the test body, and gtest reports it as a failure instead of hanging.
    if (!value_) throw std::runtime_error("no value arrived");
    // Moving out leaves value_ engaged but moved-from, so take() is for one call per Slot.
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

// The default argument is evaluated on each call; passing std::nullopt builds a client that sends
// no User-Agent header at all, as the post_json_no_agent case expects.
std::shared_ptr<HttpClient> make_client(std::optional<std::string> agent = user_agent()) {
  auto client = HttpClient::create({.user_agent = std::move(agent)});
  EXPECT_TRUE(client.ok());
  return *client;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // block_on runs the send task on runtime_ and holds the test thread until the Result is ready.
  Result<Response> send(Request request) {
    return runtime_.block_on(client_->send(std::move(request)));
  }

  // Members are destroyed in reverse order, so client_ goes first, then backend_, then runtime_.
  rt::Runtime runtime_{2};
  TestBackend backend_;
  std::shared_ptr<HttpClient> client_ = make_client();
};

// Pins the exact User-Agent string, which every ExactHeaders case that has an agent also expects
// verbatim.
TEST(UserAgent, NamesVersionAndPlatform) { EXPECT_EQ(user_agent(), "Sayloom/0.2.29 (Linux)"); }

// The exact request heads, as they leave the client: which headers there are,
// in which form, and which are absent.
struct HeadCase {
  const char* name;
  Request::Method method;
  // std::nullopt and "" differ: the empty string still produces an Authorization line with nothing
  // after "Bearer ".
  std::optional<std::string> token;
  Request::Body body;
  bool with_agent;
  // Each CRLF-separated line of the request. A bodiless request ends with "" for the blank line; a
  // request with a body ends with the body after that "".
  std::vector<std::string> expected_lines;
};

// gtest uses this to print the parameter, and PrintToStringParamName turns it into the test-name
// suffix, so each name must consist only of letters, digits and underscores.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class ExactHeaders : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ExactHeaders, OnTheWire) {
  const HeadCase& c = GetParam();
  rt::Runtime runtime(1);
  RawHttpServer server;
  auto client = make_client(c.with_agent ? std::optional(user_agent()) : std::nullopt);
  Request r;
  r.method = c.method;
  r.url = server.url() + "/api/v1/x";
  r.bearer_token = c.token;
  r.body_kind = c.body;
  // The JSON is set in every case, but it reaches the wire only when body_kind is Json;
  // post_without_body shows Content-Length: 0 despite it.
  r.json = R"({"a":1})";
  Result<Response> reply = runtime.block_on(client->send(r));
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.value(), "ok");

  ASSERT_EQ(server.requests().size(), 1u);
  std::string head = server.requests()[0];
  std::vector<std::string> lines;
  // Trace for "GET / HTTP/1.1\r\nHost: h\r\n\r\n": the pieces are the request line, "Host: h",
  // then "" at the final CRLF pair, after which pos equals size and the loop stops. With a body,
  // find fails after the blank line and the rest becomes one last element.
  for (std::size_t pos = 0; pos < head.size();) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();  // the body
    lines.push_back(head.substr(pos, end - pos));
    pos = end + 2;
  }
  // Host names the port, which changes from run to run.
  for (std::string& line : lines) {
    if (line.starts_with("Host: ")) line = "Host: <server>";
  }
  // Comparing whole vectors checks header order as well as the absence of any header that is not
  // listed.
  EXPECT_EQ(lines, c.expected_lines);
}

// The cases separate a missing token (no Authorization line) from an empty one, show that a
// bodiless POST still carries Content-Length: 0, and give Content-Length: 7 for the seven-byte
// JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactHeaders,
    ::testing::Values(
        HeadCase{"get_with_token",
                 Request::Method::Get,
                 "tok.en",
                 Request::Body::None,
                 true,
                 {"GET /api/v1/x HTTP/1.1", "Host: <server>", "User-Agent: Sayloom/0.2.29 (Linux)",
                  "Accept: */*", "Authorization: Bearer tok.en", ""}},
        HeadCase{"get_empty_token",
                 Request::Method::Get,
                 "",
                 Request::Body::None,
                 true,
                 {"GET /api/v1/x HTTP/1.1", "Host: <server>", "User-Agent: Sayloom/0.2.29 (Linux)",
                  "Accept: */*", "Authorization: Bearer ", ""}},
        HeadCase{"post_without_body",
                 Request::Method::Post,
                 "t",
                 Request::Body::None,
                 true,
                 {"POST /api/v1/x HTTP/1.1", "Host: <server>", "User-Agent: Sayloom/0.2.29 (Linux)",
                  "Accept: */*", "Authorization: Bearer t", "Content-Length: 0", ""}},
        HeadCase{"post_json",
                 Request::Method::Post,
                 "t",
                 Request::Body::Json,
                 true,
                 {"POST /api/v1/x HTTP/1.1", "Host: <server>", "User-Agent: Sayloom/0.2.29 (Linux)",
                  "Accept: */*", "Authorization: Bearer t", "Content-Type: application/json",
                  "Content-Length: 7", "", R"({"a":1})"}},
        HeadCase{
            "post_json_no_agent",
            Request::Method::Post,
            "t",
            Request::Body::Json,
            false,
            {"POST /api/v1/x HTTP/1.1", "Host: <server>", "Accept: */*", "Authorization: Bearer t",
             "Content-Type: application/json", "Content-Length: 7", "", R"({"a":1})"}},
        HeadCase{"get_no_token",
                 Request::Method::Get,
                 std::nullopt,
                 Request::Body::None,
                 true,
                 {"GET /api/v1/x HTTP/1.1", "Host: <server>", "User-Agent: Sayloom/0.2.29 (Linux)",
                  "Accept: */*", ""}}),
    ::testing::PrintToStringParamName());

TEST_F(HttpClientTest, EveryStatusIsAReplyWithItsBody) {
  // Every script answers with a distinct body, so a reply matched to the wrong path would fail the
  // body check.
  for (int status : {200, 204, 299, 300, 401, 404, 502, 599}) {
    backend_.script("GET", "/s" + std::to_string(status),
                    Reply::text(status, "body " + std::to_string(status)));
  }
  for (int status : {200, 299, 300, 401, 404, 502, 599}) {
    // Statuses of 3xx and above come back as ordinary replies rather than errors; the scripted
    // replies carry no Location header.
    Result<Response> r = send(Request::get(backend_.url() + "/s" + std::to_string(status)));
    ASSERT_TRUE(r.ok()) << status;
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body.value(), "body " + std::to_string(status));
    // The header is looked up under a lower-case name.
    EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
  }
}

TEST_F(HttpClientTest, ReusesItsConnection) {
  backend_.script("GET", "/a", Reply::json(200, "{}"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(Request::get(backend_.url() + "/a")).ok());
  auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The same client port on all three requests means they travelled over one TCP connection.
  EXPECT_EQ(requests[1].client_port, requests[0].client_port);
  EXPECT_EQ(requests[2].client_port, requests[0].client_port);
}

TEST_F(HttpClientTest, MultipartPartsKeepOrderNamesFileNamesAndBytes) {
  backend_.script("POST", "/up", Reply::json(200, "{}"));
  Request r = Request::post(backend_.url() + "/up");
  r.bearer_token = "t";
  r.body_kind = Request::Body::Multipart;
  // The explicit length of 14 keeps the embedded NUL and the high bytes; built from the literal
  // alone, the string would stop at the NUL.
  const std::string wav("RIFF\0\x01\xff\x80 data", 14);
  // The third part has empty content, which checks that an empty value still arrives as its own
  // part.
  r.parts = {FormPart{"file", wav, "audio.wav", "audio/wav"}, FormPart{"preset", "clean", {}, {}},
             FormPart{"language", "", {}, {}}};
  ASSERT_TRUE(send(r).ok());
  auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Only the prefix is checked, because the boundary value is chosen by the client.
  EXPECT_THAT(requests[0].header("Content-Type").value_or(""),
              StartsWith("multipart/form-data; boundary="));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
  ASSERT_EQ(requests[0].parts.size(), 3u);
  EXPECT_EQ(requests[0].parts[0].name, "file");
  EXPECT_EQ(requests[0].parts[0].content, wav);
  EXPECT_EQ(requests[0].parts[0].file_name, "audio.wav");
  EXPECT_EQ(requests[0].parts[0].content_type, "audio/wav");
  EXPECT_EQ(requests[0].parts[1].name, "preset");
  EXPECT_EQ(requests[0].parts[1].content, "clean");
  EXPECT_EQ(requests[0].parts[1].file_name, "");
  EXPECT_EQ(requests[0].parts[1].content_type, "");
  EXPECT_EQ(requests[0].parts[2].name, "language");
  EXPECT_EQ(requests[0].parts[2].content, "");
}

// Requests that cannot be built fail before anything is sent.
TEST_F(HttpClientTest, UnbuildableRequestsFailBeforeSending) {
  struct Case {
    std::string url;
    std::optional<std::string> token;
  };
  // The cases cover an empty URL, a path with no scheme and host, two schemes other than http(s),
  // a token that carries CRLF plus an extra header line, and a token with an embedded NUL (kept by
  // the explicit length of 8).
  const std::vector<Case> cases = {
      {"", "t"},
      {"/api/v1/me", "t"},
      {"ftp://127.0.0.1/x", "t"},
      {"sayloom://auth", "t"},
      {backend_.url() + "/a", "line\r\nX-Injected: 1"},
      {backend_.url() + "/a", std::string("nul\0byte", 8)},
  };
  for (const Case& c : cases) {
    Request r = Request::get(c.url);
    r.bearer_token = c.token;
    Result<Response> reply = send(r);
    ASSERT_FALSE(reply.ok()) << c.url;
    EXPECT_THAT(reply.error().message(), StartsWith("builder error: "));
  }
  // Zero requests at the backend proves that every failure happened before anything was sent.
  EXPECT_EQ(backend_.request_count(), 0u);
}

TEST_F(HttpClientTest, TransportFailuresAreErrors) {
  // The backend closes the connection instead of replying, which surfaces as a send error rather
  // than as a reply.
  backend_.script("GET", "/close", Reply::close_connection());
  Result<Response> closed = send(Request::get(backend_.url() + "/close"));
  ASSERT_FALSE(closed.ok());
  EXPECT_THAT(closed.error().message(), StartsWith("error sending request: "));

  // A port nobody listens on: take one from a backend that is gone.
  std::string dead_url;
  {
    // The backend is destroyed at the end of this block, leaving its port with no listener.
    TestBackend gone;
    dead_url = gone.url();
  }
  Result<Response> refused = send(Request::get(dead_url + "/x"));
  ASSERT_FALSE(refused.ok());
  // "onnect" matches the word whether or not its first letter is capitalised.
  EXPECT_THAT(refused.error().message(), HasSubstr("onnect"));
}

TEST_F(HttpClientTest, BodyCutOffAfterTheHeadIsABodyError) {
  // The head arrives whole and the body stops early, so send succeeds and only Response::body,
  // which is its own Result, holds the error.
  backend_.script("GET", "/cut", Reply::cut_body(502, "partial"));
  Result<Response> r = send(Request::get(backend_.url() + "/cut"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 502);
  ASSERT_FALSE(r->body.ok());
  EXPECT_THAT(r->body.error().message(), StartsWith("error decoding response body: "));
}

TEST_F(HttpClientTest, HeadOnlyCompletesWithoutTheBody) {
  // The same broken body as above: with head_only the client returns once the head arrives, so the
  // cut goes unnoticed and the body is an empty string, not an error.
  backend_.script("POST", "/t", Reply::cut_body(500, "never fully sent"));
  Request r = Request::post(backend_.url() + "/t");
  r.head_only = true;
  Result<Response> reply = send(r);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body.value(), "");
}

// A server that never answers holds only the request that waits for it.
TEST_F(HttpClientTest, NeverAnsweringServerBlocksNothingElse) {
  backend_.script("POST", "/hang", Reply::never_answer());
  backend_.script("GET", "/fine", Reply::json(200, R"({"ok":true})"));

  auto hanging = std::make_shared<Slot<Result<Response>>>();
  // The coroutine lambda captures nothing and takes its inputs as parameters, which are copied
  // into the coroutine frame; captures would live in the lambda temporary and dangle once it is
  // destroyed.
  runtime_.spawn("hang",
                 [](std::shared_ptr<HttpClient> c, std::string url,
                    std::shared_ptr<Slot<Result<Response>>> out) -> rt::Task<void> {
                   out->set(co_await c->send(Request::post(std::move(url))));
                 }(client_, backend_.url() + "/hang", hanging));
  // Waiting until the backend holds the hanging request guarantees that the requests below run
  // while it is still in flight.
  ASSERT_TRUE(backend_.wait_for_requests(1));

  for (int i = 0; i < 3; ++i) {
    Result<Response> fine = send(Request::get(backend_.url() + "/fine"));
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(fine->status, 200);
  }
  // After three completed requests the hanging one has still produced nothing.
  EXPECT_FALSE(hanging->has_value());

  // The server finally drops the connection: the waiting request fails.
  backend_.release_waiting();
  // take() waits up to its sixty-second limit for the spawned task to report.
  Result<Response> ended = hanging->take();
  ASSERT_FALSE(ended.ok());
  EXPECT_THAT(ended.error().message(), StartsWith("error sending request: "));
}

TEST_F(HttpClientTest, DestroyingTheClientEndsItsTransfers) {
  backend_.script("POST", "/hang", Reply::never_answer());
  auto hanging = std::make_shared<Slot<Result<Response>>>();
  // The task receives a raw pointer, so the task alone does not keep the client alive and
  // client_.reset() below is what destroys it.
  runtime_.spawn("hang",
                 [](HttpClient* c, std::string url,
                    std::shared_ptr<Slot<Result<Response>>> out) -> rt::Task<void> {
                   out->set(co_await c->send(Request::post(std::move(url))));
                 }(client_.get(), backend_.url() + "/hang", hanging));
  ASSERT_TRUE(backend_.wait_for_requests(1));
  // Destroying the client while the transfer waits for an answer makes the awaiting send complete
  // with the shutdown error.
  client_.reset();
  Result<Response> ended = hanging->take();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message(), "HTTP client shut down");
}

// Cancelling the awaiting task (here a time-out in virtual time) drops the
// transfer.
TEST(HttpClientCancel, TimeOutAbandonsTheRequest) {
  rt::VirtualClock clock;
  // The runtime's timers run on the virtual clock, so the eight-second timeout passes only when
  // the test advances time.
  rt::Runtime runtime(2, clock);
  TestBackend backend;
  backend.script("POST", "/hang", Reply::never_answer());
  auto client = make_client();

  auto outcome = std::make_shared<Slot<bool>>();
  runtime.spawn("timed",
                [](std::shared_ptr<HttpClient> c, std::string url, rt::Clock& clk,
                   std::shared_ptr<Slot<bool>> out) -> rt::Task<void> {
                  // with_timeout yields an empty result when the deadline passes first;
                  // has_value() records which way it ended.
                  auto r = co_await rt::with_timeout(clk, c->send(Request::post(std::move(url))),
                                                     std::chrono::seconds(8));
                  out->set(r.has_value());
                }(client, backend.url() + "/hang", clock, outcome));
  ASSERT_TRUE(backend.wait_for_requests(1));
  // Advancing before the timeout's sleep is registered would move time past a timer that does not
  // exist yet, and the timeout would never fire.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // 7999 ms is one millisecond short of the 8000 ms deadline, so no outcome may exist yet.
  clock.advance(std::chrono::milliseconds(7999));
  EXPECT_FALSE(outcome->has_value());
  // The extra millisecond brings the clock to exactly 8000 ms, which fires the timeout.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(outcome->take());  // timed out, the request abandoned
}

TEST_F(HttpClientTest, ProxyComesFromTheEnvironment) {
  // This proxy answers every request with the same JSON, whatever the target.
  TestBackend proxy;
  proxy.set_default_reply(Reply::json(200, R"({"via":"proxy"})"));
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // The reserved .invalid name never resolves, so the request can succeed only through the proxy.
  // client_ was built before setenv, so the proxy setting is read after the client was created.
  Result<Response> r = send(Request::get("http://backend.invalid/api/v1/me"));
  ::unsetenv("http_proxy");
  client_.reset();  // closes the kept-alive connection to the proxy
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body.value(), R"({"via":"proxy"})");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  // A proxy receives the target as the full absolute URL instead of just the path.
  EXPECT_EQ(seen[0].target, "http://backend.invalid/api/v1/me");
  EXPECT_EQ(backend_.request_count(), 0u);
}

// A request goes out once. When a reused connection dies after the server
// has read a request whole but before any reply, the request fails; it is
// not sent again on a fresh connection (the server may have acted on it).
struct SentOnceCase {
  const char* name;
  // The factories below put only a path here; the test prefixes the server URL.
  Request request;         // the URL is filled in with the server's
  std::string first_line;  // of the request as it arrives
};

void PrintTo(const SentOnceCase& c, std::ostream* os) { *os << c.name; }

class SentOnce : public ::testing::TestWithParam<SentOnceCase> {};

TEST_P(SentOnce, ADeadReusedConnectionFailsTheRequestWithoutResending) {
  const SentOnceCase& c = GetParam();
  // A single thread is enough, because each request runs alone through block_on.
  rt::Runtime runtime(1);
  KeepAliveDropServer server;
  auto client = make_client();

  // The first request opens the connection and leaves it open for reuse.
  Result<Response> first = runtime.block_on(client->send(Request::get(server.url() + "/api/v1/me")));
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_EQ(first->status, 200);

  Request r = c.request;
  // For example "/api/v1/me" becomes the server URL followed by that path.
  r.url = server.url() + r.url;
  Result<Response> reply = runtime.block_on(client->send(r));
  // The streamed status is evaluated only when the assertion fails, which means the reply is ok
  // and has a status.
  ASSERT_FALSE(reply.ok()) << "answered with status " << reply->status;
  EXPECT_THAT(reply.error().message(), StartsWith("error sending request: "));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // Equal connection numbers show that the request went out over the kept-alive connection from
  // the first exchange.
  EXPECT_EQ(seen[1].connection, seen[0].connection);  // it went out on the reused connection
  // Matching the request line, body included, shows the server read the request whole before
  // dropping the connection.
  EXPECT_THAT(seen[1].head, StartsWith(c.first_line + "\r\n"));
  if (r.body_kind == Request::Body::Json) {
    EXPECT_EQ(seen[1].body, r.json);
  }
  if (r.body_kind == Request::Body::Multipart) {
    EXPECT_THAT(seen[1].body, HasSubstr(r.parts[0].data));
  }

  // The client goes on: the next request gets a connection of its own.
  Result<Response> after = runtime.block_on(client->send(Request::get(server.url() + "/api/v1/me")));
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(after->status, 200);
  // Three requests in total: the failed one was not sent a second time, and the third arrived on a
  // new connection.
  EXPECT_EQ(server.requests().size(), 3u);
}

SentOnceCase upload_case() {
  Request r = Request::post("/api/v1/transcribe");
  r.bearer_token = "t";
  r.body_kind = Request::Body::Multipart;
  // A 78,000-byte file part is larger than the server's 16,384-byte read buffer, so the body
  // reaches it across several reads.
  r.parts = {FormPart{"file", std::string(78'000, 'w'), "audio.wav", "audio/wav"},
             FormPart{"preset", "clean", {}, {}}, FormPart{"language", "en", {}, {}}};
  return {"multipart_upload", r, "POST /api/v1/transcribe HTTP/1.1"};
}

SentOnceCase cleanup_case() {
  Request r = Request::post("/api/v1/cleanup");
  r.bearer_token = "t";
  r.body_kind = Request::Body::Json;
  r.json = R"({"transcript":"hello","language":"en","preset":"clean","count_words":false})";
  return {"json_post", r, "POST /api/v1/cleanup HTTP/1.1"};
}

SentOnceCase get_case() {
  Request r = Request::get("/api/v1/me");
  r.bearer_token = "t";
  return {"get", r, "GET /api/v1/me HTTP/1.1"};
}

SentOnceCase empty_post_case() {
  Request r = Request::post("/api/billing/portal");
  r.bearer_token = "t";
  return {"post_without_body", r, "POST /api/billing/portal HTTP/1.1"};
}

// The lambda uses each case's name as the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Cases, SentOnce,
                         ::testing::Values(upload_case(), cleanup_case(), get_case(),
                                           empty_post_case()),
                         [](const ::testing::TestParamInfo<SentOnceCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A backend address with an international host name goes out in its ASCII
// form (seen here through a proxy, which gets the whole URL); one that is no
// valid name fails before anything is sent.
TEST_F(HttpClientTest, InternationalHostGoesOutInAsciiForm) {
  TestBackend proxy;
  proxy.set_default_reply(Reply::json(200, R"({"via":"proxy"})"));
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // The host contains non-ASCII characters, a port and a path below /base.
  Result<Response> r = send(Request::get("http://B\u00FCcher\u3002example:8080/base/api/v1/me"));
  // A label with the xn-- prefix that the client rejects as an international domain name.
  Result<Response> bad = send(Request::get("http://xn--zz.example/api/v1/me"));
  ::unsetenv("http_proxy");
  client_.reset();  // closes the kept-alive connection to the proxy
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The proxy target and the Host header carry the ASCII form of the name, with the port and path
  // unchanged.
  EXPECT_EQ(seen[0].target, "http://xn--bcher-kva.example:8080/base/api/v1/me");
  EXPECT_EQ(seen[0].header("Host"), "xn--bcher-kva.example:8080");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(),
              StartsWith("builder error: invalid URL: invalid international domain name: "));
}

// ---------------------------------------------------------------------------
// Redirects.

TEST_F(HttpClientTest, SameOriginRedirectKeepsTheBearerAndThe307Body) {
  // The Location is relative and resolves against the original URL, so the second request stays on
  // the same origin.
  backend_.script("POST", "/old", Reply::redirect(307, "/new"));
  backend_.script("POST", "/new", Reply::json(200, "{}"));
  Request r = Request::post(backend_.url() + "/old");
  r.bearer_token = "tok";
  r.body_kind = Request::Body::Json;
  r.json = R"({"k":"v"})";
  Result<Response> reply = send(r);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->status, 200);
  auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // After a 307, the method and the JSON body are repeated unchanged.
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, R"({"k":"v"})");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
}

TEST_F(HttpClientTest, RedirectToAnotherOriginNeverCarriesTheBearer) {
  // The same host on a different port counts as a different origin.
  TestBackend other;  // another port: another origin
  other.script("GET", "/landing", Reply::redirect(302, backend_.url() + "/back"));
  // The chain runs from start to other's landing and then back to this backend, which needs two
  // redirect hops.
  backend_.script("GET", "/start", Reply::redirect(302, other.url() + "/landing"));
  backend_.script("GET", "/back", Reply::json(200, "{}"));
  Request r = Request::get(backend_.url() + "/start");
  r.bearer_token = "secret-token";
  ASSERT_TRUE(send(r).ok());
  client_.reset();  // closes the kept-alive connection to `other`
  auto here = backend_.requests();
  auto there = other.requests();
  ASSERT_EQ(here.size(), 2u);
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(here[0].header("Authorization"), "Bearer secret-token");
  // header_count rather than header() so that even an empty Authorization header would fail the
  // check.
  EXPECT_EQ(there[0].header_count("Authorization"), 0u);
  // Once it left, it does not come back on the way home either.
  EXPECT_EQ(here[1].header_count("Authorization"), 0u);
}

TEST_F(HttpClientTest, SeeOtherContinuesAsGetWithoutBody) {
  // A 303 in reply to a POST continues as a GET to the new location.
  backend_.script("POST", "/form", Reply::redirect(303, "/result"));
  backend_.script("GET", "/result", Reply::json(200, "{}"));
  Request r = Request::post(backend_.url() + "/form");
  r.body_kind = Request::Body::Json;
  r.json = "{}";
  ASSERT_TRUE(send(r).ok());
  auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  // No Content-Type on the follow-up shows the JSON body was dropped along with the method.
  EXPECT_EQ(requests[1].header_count("Content-Type"), 0u);
}

TEST_F(HttpClientTest, RedirectLoopEnds) {
  backend_.script("GET", "/loop", Reply::redirect(302, "/loop"));
  Result<Response> r = send(Request::get(backend_.url() + "/loop"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "too many redirects");
  // Eleven requests: the original plus ten followed redirects, after which the client gives up
  // with this error.
  EXPECT_EQ(backend_.request_count(), 11u);
}

// TLS peers are verified: a server whose certificate no system authority
// signed is refused before any request is made.
TEST(HttpClientTls, UntrustedCertificateIsRefused) {
  // The process id in the directory name keeps runs that happen at the same time from sharing key
  // files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("sayloom-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " + key +
      " -out " + cert + " >/dev/null 2>&1";
  // std::system returns 0 only when the command succeeds.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl is needed for this test";
  {
    TestBackend tls_backend(TestBackend::Tls{cert, key});
    tls_backend.set_default_reply(Reply::json(200, "{}"));
    rt::Runtime runtime(1);
    auto client = make_client();
    Result<Response> r = runtime.block_on(client->send(Request::get(tls_backend.url() + "/x")));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), HasSubstr("certificate"));
    // Zero requests shows the connection failed during the handshake, before any HTTP request was
    // made.
    EXPECT_EQ(tls_backend.request_count(), 0u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sayloom::net

namespace sayloom::net {
namespace {

// Streaming: the body of the final reply goes to the sink with the
// announced size; a redirect hop's body does not; a sink that says stop
// ends the transfer. An own Accept header replaces "*/*" once.
TEST_F(HttpClientTest, BodySinkReceivesTheFinalBodyAndCanStopIt) {
  // A 300,000-byte body, appended chunk by chunk to whatever the sink receives.
  std::string big(300000, 'b');
  backend_.script("GET", "/old", Reply::redirect(302, "/file"));
  backend_.script("GET", "/file", Reply::text(200, big));
  // The sink may run on runtime threads, so every field is read and written under the mutex.
  struct Seen {
    std::mutex mutex;
    std::string bytes;
    std::vector<int> statuses;
    std::vector<std::optional<std::uint64_t>> totals;
  };
  // Shared ownership keeps the record alive in each copy of the sink as well as in the test.
  auto seen = std::make_shared<Seen>();
  Request r = Request::get(backend_.url() + "/old");
  r.headers = {{"Accept", "application/octet-stream"}};
  r.body_sink = [seen](int status, std::string_view chunk, std::optional<std::uint64_t> total) {
    std::lock_guard lock(seen->mutex);
    seen->bytes.append(chunk);
    seen->statuses.push_back(status);
    seen->totals.push_back(total);
    // Returning true lets the transfer continue.
    return true;
  };
  Result<Response> reply = send(r);
  ASSERT_TRUE(reply.ok()) << reply.error().long_form();
  EXPECT_EQ(reply->status, 200);
  // The sink consumed the body, so the reply holds an empty one.
  EXPECT_EQ(reply->body.value(), "");
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->bytes, big);
    // Every chunk carries status 200, which shows the body of the 302 hop never reached the sink.
    for (int s : seen->statuses) EXPECT_EQ(s, 200);
    // The total is the announced size of 300,000 bytes on every call.
    for (auto t : seen->totals) EXPECT_EQ(t, big.size());
  }
  auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Accept"), "application/octet-stream");
  EXPECT_EQ(requests[1].header_count("Accept"), 1u);

  Request stop = Request::get(backend_.url() + "/file");
  // A sink that refuses the first chunk stops the transfer: the reply still succeeds with its
  // status, and only its body holds the error.
  stop.body_sink = [](int, std::string_view, std::optional<std::uint64_t>) { return false; };
  Result<Response> stopped = send(stop);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->status, 200);
  ASSERT_FALSE(stopped->body.ok());
  EXPECT_EQ(stopped->body.error().message(), "body refused by the receiver");

  Request bad = Request::get(backend_.url() + "/file");
  // A header name containing CRLF is rejected while the request is built, like the unsafe tokens
  // above.
  bad.headers = {{"Accept\r\nX-Injected", "1"}};
  Result<Response> refused = send(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(), StartsWith("builder error: "));
}

}  // namespace
}  // namespace sayloom::net
