#include "net/http_client.hpp"

#include <pthread.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "net/app_version.hpp"
#include "net/redirect_policy.hpp"
#include "platform/platform_names.hpp"
#include "runtime/detail/waiter.hpp"
#include "url/url.hpp"

namespace sayloom::net {

std::string user_agent() {
  return fmt::format("Sayloom/{} ({})", kAppVersion, platform::kPlatformWord);
}

namespace {

using Outcome = Result<Response>;
using OutcomeWaiter = rt::detail::Waiter<Outcome>;

// curl's connect time-out cannot be switched off (0 means its 300 s default);
// this is as good as none.
constexpr long kNoConnectTimeoutMs = 0x7FFFFFFF;

Result<void> global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK)
    return Error(fmt::format("curl initialisation failed: {}", curl_easy_strerror(code)));
  return {};
}

bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// An HTTP token (RFC 9110): the characters a header name may have.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    bool token = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

// The request's URL as an absolute http(s) URL in normalised form.
Result<std::string> checked_url(std::string_view raw) {
  Result<url::Url> parsed = url::parse(raw);
  if (!parsed)
    return Error(fmt::format("builder error: invalid URL: {}", parsed.error().message()));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Error(fmt::format("builder error: URL scheme is not allowed: {}", parsed->scheme));
  }
  return parsed->href();
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct Transfer {
  std::uint64_t id = 0;
  Request request;
  RedirectState redirect;
  std::string current_url;
  std::shared_ptr<OutcomeWaiter> waiter;

  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The reply of the current hop.
  int status = 0;
  HeaderList reply_headers;
  std::string body;
  bool head_complete = false;       // the final (non-1xx) head has arrived
  bool stopped_after_head = false;  // head_only: the transfer was ended on purpose
  bool sink_refused = false;        // the body sink asked to end the transfer
  bool body_too_large = false;      // no memory for the body: the transfer was ended
  // Once-only sending (see on_before_request).
  bool request_started = false;  // this hop's request has begun to go out
  bool resend_refused = false;   // curl wanted to send it again: refused

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (mime != nullptr) curl_mime_free(mime);
    if (headers != nullptr) curl_slist_free_all(headers);
  }

  void complete(Outcome outcome) {
    if (waiter) std::exchange(waiter, nullptr)->complete(std::move(outcome));
  }

  std::string failure_detail(CURLcode code) const {
    if (error_buffer[0] != '\0')
      return fmt::format("{}: {}", curl_easy_strerror(code), error_buffer);
    return curl_easy_strerror(code);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new head begins (an interim 1xx reply or a proxy's CONNECT reply came before).
    t->reply_headers.clear();
    t->head_complete = false;
    return length;
  }
  line = trim_blanks(line);
  if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return length;  // interim reply or proxy tunnel: the real head follows
    t->status = static_cast<int>(code);
    t->head_complete = true;
    if (t->request.head_only && !is_followed_redirect(t->status)) {
      t->stopped_after_head = true;
      return 0;  // ends the transfer: the body is not wanted
    }
    return length;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->reply_headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                  std::string(trim_blanks(line.substr(colon + 1))));
  }
  return length;
}

// Every request goes out at most once. When a reused connection dies after
// the request went out but before any reply, curl would send the whole
// request again on a fresh connection, and a server that had read it before
// dying would act on it twice. curl has no switch for that; it does call
// these two hooks again for the second attempt: the pre-request hook runs
// before each attempt (on an open connection, just before the request is
// written), the socket hook for every new connection. After the first
// attempt both refuse, so the transfer fails with nothing sent again (and no
// connection opened for it). Reset per redirect hop: a followed redirect is a
// new request, not a repeat.
int on_before_request(void* user, char* /*remote_ip*/, char* /*local_ip*/, int /*remote_port*/,
                      int /*local_port*/) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request_started) {
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t->request_started = true;
  return CURL_PREREQFUNC_OK;
}

int on_new_socket(void* user, curl_socket_t /*socket*/, curlsocktype /*purpose*/) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request_started) {
    t->resend_refused = true;
    return CURL_SOCKOPT_ERROR;
  }
  return CURL_SOCKOPT_OK;
}

// A body kept whole is held once, at its own size: with the announced length
// reserved up front it never passes through the doubling copies of a
// growing string (a 100 MB error page would otherwise peak at 192 MB and
// keep 128 MB). An announced length is trusted only up to kMaxReserve; a
// larger body grows as it arrives.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;

void reserve_announced_body(Transfer& t, std::size_t first_chunk) {
  curl_off_t announced = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced > 0 && announced <= kMaxReserve && static_cast<std::size_t>(announced) > first_chunk) {
    t.body.reserve(static_cast<std::size_t>(announced));
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request.body_sink) {
    if (is_followed_redirect(t->status)) return size * count;  // a hop's body: nobody wants it
    curl_off_t announced = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    if (!t->request.body_sink(t->status, std::string_view(data, size * count), total)) {
      t->sink_refused = true;
      return 0;  // ends the transfer
    }
    return size * count;
  }
  const std::size_t length = size * count;
  try {
    if (t->body.empty()) reserve_announced_body(*t, length);
    t->body.append(data, length);
  } catch (const std::bad_alloc&) {
    t->body_too_large = true;
    return 0;  // ends the transfer: the body does not fit in memory
  }
  return length;
}

}  // namespace

class HttpClient::Impl {
 public:
  explicit Impl(Options options) : options_(std::move(options)) {}

  ~Impl() {
    shutdown();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  Result<void> start() {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return Error("cannot create the HTTP connection pool");
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return Error(fmt::format("cannot start the HTTP I/O thread: {}", e.what()));
    }
    return {};
  }

  std::uint64_t next_id() { return next_id_.fetch_add(1) + 1; }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        incoming_.push_back(std::move(transfer));
      }
    }
    if (transfer) {
      transfer->complete(Error("HTTP client shut down"));
      return;
    }
    curl_multi_wakeup(multi_);
  }

  void cancel(std::uint64_t id) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      cancelled_.push_back(id);
    }
    curl_multi_wakeup(multi_);
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    if (!thread_.joinable()) return;
    curl_multi_wakeup(multi_);
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  // The I/O thread.
  void run() {
    pthread_setname_np(pthread_self(), "http-client");  // named for profilers and /proc
    while (true) {
      std::vector<std::unique_ptr<Transfer>> incoming;
      std::vector<std::uint64_t> cancelled;
      bool stop = false;
      {
        std::lock_guard lock(mutex_);
        incoming.swap(incoming_);
        cancelled.swap(cancelled_);
        stop = stopping_;
      }
      for (auto& t : incoming) begin(std::move(t));
      for (std::uint64_t id : cancelled) drop(id);
      if (stop) break;

      int running = 0;
      curl_multi_perform(multi_, &running);
      collect_finished();
      // Returns at once for curl's own timers, socket activity or a wake-up.
      curl_multi_poll(multi_, nullptr, 0, 60'000, nullptr);
    }
    for (auto& [id, t] : active_) {
      curl_multi_remove_handle(multi_, t->easy);
      t->complete(Error("HTTP client shut down"));
    }
    active_.clear();
  }

  void begin(std::unique_ptr<Transfer> t) {
    Result<void> ready = setup_easy(*t);
    if (ready) ready = configure_hop(*t);
    if (ready && curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
      ready = Error("cannot start the HTTP transfer");
    }
    if (!ready) {
      t->complete(std::move(ready).error());
      return;
    }
    active_.emplace(t->id, std::move(t));
  }

  void drop(std::uint64_t id) {
    auto it = active_.find(id);
    if (it == active_.end()) return;
    curl_multi_remove_handle(multi_, it->second->easy);
    active_.erase(it);  // the waiter was cancelled: nobody is told
  }

  Result<void> setup_easy(Transfer& t) {
    t.easy = curl_easy_init();
    if (t.easy == nullptr) return Error("cannot create an HTTP transfer");
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION,
                     0L);  // redirects are followed by hand (redirect_policy)
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kNoConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_before_request);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &on_new_socket);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &t);
    if (options_.user_agent) curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent->c_str());

    if (t.request.body_kind == Request::Body::Multipart) {
      t.mime = curl_mime_init(e);
      if (t.mime == nullptr) return Error("cannot build the multipart body");
      for (const FormPart& p : t.request.parts) {
        curl_mimepart* part = curl_mime_addpart(t.mime);
        if (part == nullptr || curl_mime_name(part, p.name.c_str()) != CURLE_OK ||
            curl_mime_data(part, p.data.data(), p.data.size()) != CURLE_OK ||
            (p.file_name && curl_mime_filename(part, p.file_name->c_str()) != CURLE_OK) ||
            (p.content_type && curl_mime_type(part, p.content_type->c_str()) != CURLE_OK)) {
          return Error("cannot build the multipart body");
        }
      }
    }
    return {};
  }

  // Sets what changes from one redirect hop to the next: URL, method, body
  // and the header list.
  static Result<void> configure_hop(Transfer& t) {
    CURL* e = t.easy;
    t.status = 0;
    t.reply_headers.clear();
    t.body = std::string();  // also lets go of a redirect body's memory
    t.head_complete = false;
    t.stopped_after_head = false;
    t.sink_refused = false;
    t.body_too_large = false;
    t.request_started = false;
    t.resend_refused = false;
    t.error_buffer[0] = '\0';
    curl_easy_setopt(e, CURLOPT_URL, t.current_url.c_str());

    const bool post = t.redirect.method == Request::Method::Post;
    const bool has_body = t.redirect.has_body;
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (next != nullptr) list = next;
      return next != nullptr;
    };
    bool ok = add("Expect:");
    if (t.request.bearer_token && t.redirect.bearer_allowed) {
      ok = ok && add("Authorization: Bearer " + *t.request.bearer_token);
    }
    for (const auto& [name, value] : t.request.headers) ok = ok && add(name + ": " + value);
    if (post && has_body && t.request.body_kind == Request::Body::Json) {
      ok = ok && add("Content-Type: application/json");
    } else if (post && !(has_body && t.request.body_kind == Request::Body::Multipart)) {
      ok = ok && add("Content-Type:");  // a POST without a body carries no content type
    }
    if (!ok) {
      curl_slist_free_all(list);
      return Error("cannot build the request headers");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    if (t.headers != nullptr) curl_slist_free_all(t.headers);
    t.headers = list;

    if (!post) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (has_body && t.request.body_kind == Request::Body::Multipart) {
      curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
    } else {
      const std::string& json = has_body ? t.request.json : kEmpty;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, json.c_str());
    }
    return {};
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      if (raw == nullptr) continue;
      auto it = active_.find(raw->id);
      if (it == active_.end()) continue;
      finish(it, msg->data.result);
    }
  }

  void finish(std::map<std::uint64_t, std::unique_ptr<Transfer>>::iterator it, CURLcode code) {
    Transfer& t = *it->second;
    curl_multi_remove_handle(multi_, t.easy);

    if (code == CURLE_OK && is_followed_redirect(t.status)) {
      char* location = nullptr;
      curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) {
        Result<RedirectState> next = follow_redirect(t.redirect, t.status, location);
        if (!next) {
          t.complete(std::move(next).error());
          active_.erase(it);
          return;
        }
        t.redirect = std::move(*next);
        t.current_url = location;
        Result<void> ready = configure_hop(t);
        if (ready && curl_multi_add_handle(multi_, t.easy) == CURLM_OK) return;
        t.complete(ready ? Error("cannot follow the redirect") : std::move(ready).error());
        active_.erase(it);
        return;
      }
    }

    if (t.body_too_large && t.head_complete) {
      Response r;
      r.status = t.status;
      r.headers = std::move(t.reply_headers);
      r.body = Error("error decoding response body: the body does not fit in memory");
      t.body = std::string();
      t.complete(std::move(r));
    } else if (t.sink_refused && t.head_complete) {
      Response r;
      r.status = t.status;
      r.headers = std::move(t.reply_headers);
      r.body = Error("body refused by the receiver");
      t.complete(std::move(r));
    } else if (t.stopped_after_head || code == CURLE_OK) {
      Response r;
      r.status = t.status;
      r.headers = std::move(t.reply_headers);
      r.body = t.stopped_after_head ? std::string() : std::move(t.body);
      t.complete(std::move(r));
    } else if (t.resend_refused && !t.head_complete) {
      t.complete(Error(
          "error sending request: the connection closed before any reply (the request is not "
          "sent again)"));
    } else if (t.head_complete) {
      Response r;
      r.status = t.status;
      r.headers = std::move(t.reply_headers);
      r.body = Error(fmt::format("error decoding response body: {}", t.failure_detail(code)));
      t.complete(std::move(r));
    } else {
      t.complete(Error(fmt::format("error sending request: {}", t.failure_detail(code))));
    }
    active_.erase(it);
  }

  static inline const std::string kEmpty;

  const Options options_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::atomic<std::uint64_t> next_id_{0};

  std::mutex mutex_;  // guards the three members below
  bool stopping_ = false;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::uint64_t> cancelled_;

  std::map<std::uint64_t, std::unique_ptr<Transfer>> active_;  // I/O thread only
};

Result<std::shared_ptr<HttpClient>> HttpClient::create(Options options) {
  Result<void> init = global_init();
  if (!init) return std::move(init).error();
  if (options.user_agent && !is_valid_header_value(*options.user_agent)) {
    return Error("builder error: invalid user agent");
  }
  auto impl = std::make_shared<Impl>(std::move(options));
  Result<void> started = impl->start();
  if (!started) return std::move(started).error();
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() { impl_->shutdown(); }

rt::Task<Result<Response>> HttpClient::send(Request request) {
  Result<std::string> url = checked_url(request.url);
  if (!url) co_return std::move(url).error();
  if (request.bearer_token && !is_valid_header_value(*request.bearer_token)) {
    co_return Error("builder error: invalid header value");
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name)) co_return Error("builder error: invalid header name");
    if (!is_valid_header_value(value)) co_return Error("builder error: invalid header value");
  }

  auto t = std::make_unique<Transfer>();
  t->id = impl_->next_id();
  t->current_url = *url;
  t->redirect.first_url = *url;
  t->redirect.https_seen = url->starts_with("https:");
  t->redirect.method = request.method;
  t->redirect.has_body = request.body_kind != Request::Body::None;
  t->request = std::move(request);

  std::weak_ptr<Impl> weak = impl_;
  const std::uint64_t id = t->id;
  auto waiter = std::make_shared<OutcomeWaiter>([weak, id](const OutcomeWaiter*) {
    if (auto impl = weak.lock()) impl->cancel(id);
    return true;
  });
  t->waiter = waiter;
  impl_->submit(std::move(t));
  // Nothing of this client is touched after this point: it may be destroyed
  // while the transfer runs (the transfer then fails with "shut down").
  co_return co_await OutcomeWaiter::wait(std::move(waiter));
}

}  // namespace sayloom::net
