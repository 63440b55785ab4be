// TestBackend: a real HTTP/1.1 server on 127.0.0.1 (a free port) for tests of
// code that talks to the backend. A test scripts the reply of each request
// and afterwards inspects what arrived.
//
//   sayloom::testing::TestBackend backend;
//   backend.script("GET", "/api/v1/me", Reply::json(200, R"({"words_used":3})"));
//   backend.script("POST", "/api/v1/cleanup", Reply::never_answer());
//   ... point the code under test at backend.url() ...
//   ASSERT_TRUE(backend.wait_for_requests(1));
//   EXPECT_EQ(backend.requests()[0].header("Authorization"), "Bearer tok");
//
// Scripts: each (method, path) route has a queue of replies; a request takes
// the front one, and the last one stays to answer every later request.
// Unscripted requests get the default reply (404 "not scripted" unless set).
//
// Threads: every method may be called from any thread. The server runs its
// own threads (one per open connection, up to 64); one internal mutex guards
// scripts and records and is never held while a request waits or replies.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sayloom::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  enum class Action {
    Answer,           // status, headers and body after `delay`
    NeverAnswer,      // keeps the connection open and silent until release_waiting() or the end
    CloseConnection,  // closes the connection without any reply
    CutBody,          // sends status and headers announcing `body` plus more, then closes
  };

  Action action = Action::Answer;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Headers headers;
  std::chrono::milliseconds delay{0};

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body);
  static Reply redirect(int status, std::string location);
  static Reply never_answer();
  static Reply close_connection();
  static Reply cut_body(int status, std::string partial_body);
};

struct RecordedPart {
  std::string name;
  std::string content;
  std::string file_name;     // empty when the part had none
  std::string content_type;  // empty when the part had none
};

struct RecordedRequest {
  std::string method;
  std::string path;                    // without the query
  std::string target;                  // as sent on the request line
  Headers headers;                     // names as sent
  std::string body;                    // raw body (empty for multipart: see parts)
  std::optional<nlohmann::json> json;  // the body parsed, when it is JSON
  std::vector<RecordedPart> parts;     // multipart/form-data parts, in order
  int client_port = 0;                 // tells connections apart (reuse)

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

class TestBackend {
 public:
  struct Tls {
    std::string cert_file;  // PEM certificate
    std::string key_file;   // PEM private key
  };

  TestBackend();
  // An https server with the given certificate; url() then says "https".
  explicit TestBackend(Tls tls);
  ~TestBackend();
  TestBackend(const TestBackend&) = delete;
  TestBackend& operator=(const TestBackend&) = delete;

  // "http://127.0.0.1:<port>" (or https)
  std::string url() const;
  int port() const;

  void script(std::string method, std::string path, Reply reply);
  void set_default_reply(Reply reply);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `n` requests have arrived (recorded before their
  // reply is made). False after `real_limit`: a safety net, not a timing check.
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds real_limit = std::chrono::seconds(60)) const;
  // Lets every NeverAnswer request end (its connection is closed).
  void release_waiting();

 private:
  class Server;
  friend class Server;

  explicit TestBackend(const std::optional<Tls>& tls);

  Reply take_reply(const std::string& method, const std::string& path);
  void record(RecordedRequest request);
  // Blocks the calling server thread until release_waiting() or shutdown.
  void wait_for_release();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> scripts_;
  Reply default_reply_;
  std::vector<RecordedRequest> requests_;
  std::size_t release_generation_ = 0;
  bool stopping_ = false;

  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
  std::atomic<bool> listen_returned_{false};
};

}  // namespace sayloom::testing
