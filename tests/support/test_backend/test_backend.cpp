#include "support/test_backend/test_backend.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>

namespace sayloom::testing {
namespace {

// Folds only ASCII A–Z; adding 32 maps 'A' to 'a', and other bytes compare as they are. For
// example, "Content-Type" equals "content-type", but strings of different lengths never match.
bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Returns the port in host order. Any other family gives -1, which matches no request port.
int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return -1;
}

// Finds the server side of the request's connection among the process's
// open descriptors and shuts it down, so the client sees the connection end
// before any byte of a reply.
void drop_connection(const httplib::Request& req) {
  // Entries that are not whole numbers, such as "." and "..", are skipped, as are descriptors that
  // are not connected sockets. Both ports must match, so a client socket of this same process,
  // whose ports are reversed, is left alone. shutdown() ends the connection but leaves the
  // descriptor for the server to close.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
      continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
      continue;
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
  }
  closedir(dir);
}

}  // namespace

// Keeps the default application/json content type from Reply.
Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::text(int status, std::string body) {
  Reply r = json(status, std::move(body));
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

// Sends an empty text body and puts the target only in the Location header; the status, such as
// 302, comes from the caller.
Reply Reply::redirect(int status, std::string location) {
  Reply r = text(status, "");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::never_answer() {
  Reply r;
  r.action = Action::NeverAnswer;
  return r;
}

Reply Reply::close_connection() {
  Reply r;
  r.action = Action::CloseConnection;
  return r;
}

Reply Reply::cut_body(int status, std::string partial_body) {
  Reply r = text(status, std::move(partial_body));
  r.action = Action::CutBody;
  return r;
}

// Returns the first match in arrival order; use header_count to detect repeats.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ci(key, name)) return value;
  }
  return std::nullopt;
}

// Counts every header of the name, so two Cookie lines give 2.
std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& [key, value] : headers) n += equals_ci(key, name) ? 1 : 0;
  return n;
}

class TestBackend::Server {
 public:
  // A certificate or key that cannot be loaded leaves the SSL server invalid, which the
  // TestBackend constructor checks. The pool of 64 workers caps concurrent connections. A
  // kept-alive connection serves up to 1000 requests and closes after 1 s idle.
  Server(TestBackend& owner, const std::optional<Tls>& tls) : owner_(owner) {
    if (tls) {
      server_holder_ =
          std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    } else {
      server_holder_ = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *server_holder_;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(1);
    server.set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      handle(req, res, req.body, {});
    };
    server.Get(".*", handler);
    // POST bodies are read here, so that multipart parts keep their order.
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) {
      std::string body;
      std::vector<RecordedPart> parts;
      if (req.is_multipart_form_data()) {
        reader(
            [&](const httplib::MultipartFormData& part) {
              // A new part starts with empty content, and the data callbacks append to the most
              // recent part.
              parts.push_back(RecordedPart{part.name, "", part.filename, part.content_type});
              return true;
            },
            [&](const char* data, std::size_t n) {
              if (!parts.empty()) parts.back().content.append(data, n);
              return true;
            });
      } else {
        reader([&](const char* data, std::size_t n) {
          body.append(data, n);
          return true;
        });
      }
      handle(req, res, body, std::move(parts));
    });
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);
  }

  httplib::Server& http() { return *server_holder_; }

 private:
  // The request is recorded before its reply is chosen, so wait_for_requests sees it even when the
  // reply never comes. method and path are copied first because r is moved into the record.
  void handle(const httplib::Request& req, httplib::Response& res, const std::string& body,
              std::vector<RecordedPart> parts) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [key, value] : req.headers) {
      // cpp-httplib adds these two itself.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
          key == "LOCAL_PORT")
        continue;
      r.headers.emplace_back(key, value);
    }
    r.body = body;
    r.parts = std::move(parts);
    r.client_port = req.remote_port;
    if (req.get_header_value("Content-Type").starts_with("application/json")) {
      // With exceptions turned off, invalid JSON gives a discarded value and json stays nullopt.
      nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
      if (!parsed.is_discarded()) r.json = std::move(parsed);
    }
    const std::string method = r.method;
    const std::string path = r.path;
    owner_.record(std::move(r));

    Reply reply = owner_.take_reply(method, path);
    // The delay wait ends early once stopping_ is set, so the destructor is not held up by long
    // delays.
    if (reply.delay.count() > 0) {
      std::unique_lock lock(owner_.mutex_);
      owner_.changed_.wait_for(lock, reply.delay, [this] { return owner_.stopping_; });
    }
    switch (reply.action) {
      case Reply::Action::NeverAnswer:
        // Holds this worker thread until release_waiting() or shutdown, then drops the connection
        // without any reply.
        owner_.wait_for_release();
        drop_connection(req);
        return;
      case Reply::Action::CloseConnection:
        drop_connection(req);
        return;
      case Reply::Action::CutBody: {
        res.status = reply.status;
        for (const auto& [key, value] : reply.headers) res.set_header(key, value);
        std::string partial = reply.body;
        // Announces a length 100 bytes longer than sent. For example, partial "abc" gives
        // Content-Length 103 with 3 bytes written. An empty partial sends no body byte before the
        // provider fails.
        res.set_content_provider(
            partial.size() + 100, reply.content_type,
            [partial](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset == 0 && !partial.empty()) {
                sink.write(partial.data(), partial.size());
                return true;
              }
              return false;  // the rest never comes: the connection is closed
            });
        return;
      }
      case Reply::Action::Answer:
        res.status = reply.status;
        for (const auto& [key, value] : reply.headers) res.set_header(key, value);
        res.set_content(reply.body, reply.content_type);
        return;
    }
  }

  TestBackend& owner_;
  std::unique_ptr<httplib::Server> server_holder_;
};

TestBackend::TestBackend() : TestBackend(std::optional<Tls>()) {}

TestBackend::TestBackend(Tls tls) : TestBackend(std::optional<Tls>(std::move(tls))) {}

// is_valid() is checked before binding, so a broken TLS setup fails construction instead of
// listening.
TestBackend::TestBackend(const std::optional<Tls>& tls)
    : default_reply_(Reply::text(404, "not scripted")) {
  tls_ = tls.has_value();
  server_ = std::make_unique<Server>(*this, tls);
  if (!server_->http().is_valid())
    throw std::runtime_error("test backend: cannot set up the server");
  port_ = server_->http().bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test backend: cannot bind a port on 127.0.0.1");
  // Connections made before the accept loop runs wait in the listen backlog.
  thread_ = std::thread([this] {
    server_->http().listen_after_bind();
    listen_returned_ = true;
  });
}

// Setting stopping_ under the lock and then notifying wakes every delayed handler and every
// NeverAnswer wait before stop().
TestBackend::~TestBackend() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // stop() does nothing before the accept loop runs: wait for it to start.
  while (!server_->http().is_running() && !listen_returned_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_->http().stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestBackend::url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

int TestBackend::port() const { return port_; }

// The key is the exact method and the path without its query. Each call appends to that route's
// queue.
void TestBackend::script(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(mutex_);
  scripts_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void TestBackend::set_default_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  default_reply_ = std::move(reply);
}

// The last reply in a queue is never removed. Scripting A then B answers requests with A, B, B, B
// and so on. An empty or missing route gets the default reply.
Reply TestBackend::take_reply(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find({method, path});
  if (it == scripts_.end() || it->second.empty()) return default_reply_;
  Reply r = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  return r;
}

void TestBackend::record(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  changed_.notify_all();
}

std::vector<RecordedRequest> TestBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t TestBackend::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

// Counts every recorded request, not per route, and returns true at once if n have already
// arrived.
bool TestBackend::wait_for_requests(std::size_t n, std::chrono::milliseconds real_limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, real_limit, [&] { return requests_.size() >= n; });
}

// Bumping the generation releases only the requests already waiting. A NeverAnswer request that
// arrives later records the new value and waits for the next release.
void TestBackend::release_waiting() {
  {
    std::lock_guard lock(mutex_);
    ++release_generation_;
  }
  changed_.notify_all();
}

void TestBackend::wait_for_release() {
  std::unique_lock lock(mutex_);
  const std::size_t generation = release_generation_;
  changed_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
}

}  // namespace sayloom::testing
