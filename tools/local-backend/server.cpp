/*
 * Runs the loopback HTTP server. It signs and checks bearer tokens, transcribes WAV uploads,
 * cleans up text, counts words per account and serves the sign-in, dashboard and update-feed
 * pages. Every request first passes screen, which answers foreign Host names, unknown body routes,
 * missing tokens and announced oversized bodies before any body is read. POST routes then read
 * their body through with_body, under the same size limit, and dispatch to an Impl member. Impl
 * owns the signer, usage store, recognizer and server. create must run before bind and bind before
 * run; stop may be called from another thread before or during run.
 */
#include "server.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cleanup.hpp"
#include "core/utf8.hpp"
#include "data_dir.hpp"
#include "pages.hpp"
#include "request_gate.hpp"
#include "token.hpp"
#include "wav.hpp"
#include "web_text.hpp"

namespace sayloom::local_backend {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The sample rate handed to read_wav, matching the recognizer's 16 kHz mono input.
constexpr std::uint32_t kRecognizerRate = 16000;
// Upper bound, in bytes, on an address after trimming.
constexpr std::size_t kMaxEmailBytes = 254;
// A file of this name in the updates folder replaces the built-in feed reply.
constexpr const char* kFeedFile = "appcast-linux.json";

// The message is the whole body, without a line break at its end: the program
// logs a refusal's body as it came, inside its own log line, and a trailing
// line break would leave an empty line in its log after each one.
void reply_text(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(message, "text/plain; charset=utf-8");
}

void reply_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Pages carry account data and freshly minted sign-in links, so no-store keeps them out of caches.
void reply_html(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// For example, 0 formats as 1970-01-01T00:00:00Z; the 32-byte buffer holds those 20 characters
// plus the terminator.
std::string rfc3339_utc(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A plausible address of printable characters; the backend sends no mail, so
// this only keeps nonsense (and markup) out of accounts and pages.
std::optional<std::string> valid_email(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Leading and trailing blanks and tabs are trimmed first, so " a@b " is kept as "a@b", and the
  // size limit applies to the trimmed text.
  if (text.empty() || text.size() > kMaxEmailBytes || !is_valid_utf8(text)) return std::nullopt;
  // Space, control bytes, DEL and the three characters that could break out of HTML text or
  // attributes are refused. Bytes above 0x7F pass, since they were already checked as UTF-8.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"') return std::nullopt;
  // Only the last @ is checked, and it needs something on each side: "a@b" and "a@b@c" pass, while
  // "@b" and "a@" fail.
  const auto at = text.rfind('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == text.size()) return std::nullopt;
  return std::string(text);
}

// Lower-cases only ASCII letters; every other byte, including UTF-8 sequences, is copied
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return lower;
}

// "en", "en-GB", "en_US" in any letter case.
bool names_english(std::string_view language) {
  // For example, "EN_us" passes, while "eng" fails because the third character must be - or _.
  const std::string lower = ascii_lower(language);
  return lower == "en" || lower.rfind("en-", 0) == 0 || lower.rfind("en_", 0) == 0;
}

// A missing language part arrives as an empty string and counts as automatic.
bool english_or_auto(std::string_view language) {
  return language.empty() || ascii_lower(language) == "auto" || names_english(language);
}

}  // namespace

struct LocalBackend::Impl {
  BackendOptions options;
  std::unique_ptr<Recognizer> recognizer;
  TokenSigner signer;
  UsageStore usage;
  fs::path feed_dir;
  httplib::Server server;
  // Zero until bind stores the real port; origin, screen and sign_in all read it.
  int port = 0;
  // Atomics because run and stop are called on different threads.
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  // Taken at construction; the built-in feed reply uses it as its publish date.
  std::int64_t started = unix_now();

  Impl(BackendOptions o, std::unique_ptr<Recognizer> r, const TokenKey& key, UsageStore u)
      : options(std::move(o)), recognizer(std::move(r)), signer(key), usage(std::move(u)) {}

  void log(std::string_view line) const {
    if (options.log) options.log(line);
  }

  // Uses the numeric loopback form; sign_in also accepts the localhost spelling.
  std::string origin() const { return fmt::format("http://{}:{}", kLoopback, port); }

  // The account of a request's bearer token; otherwise answers 401.
  std::optional<std::string> account(const httplib::Request& req, httplib::Response& res) const {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // The prefix match is exact and case-sensitive, so "bearer x", or "Bearer" with no space,
    // counts as no token.
    if (header.rfind(kBearer, 0) != 0) {
      res.set_header("WWW-Authenticate", "Bearer");
      reply_text(res, 401, "not signed in: the request carries no bearer token");
      return std::nullopt;
    }
    // Everything after the prefix goes to verify, and its error message is appended to the 401
    // text so the client can show why.
    auto email = signer.verify(std::string_view(header).substr(kBearer.size()));
    if (!email.ok()) {
      res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
      reply_text(res, 401, "sign in again: " + email.error().message());
      return std::nullopt;
    }
    return std::move(email).value();
  }

  // Checks run in order: token, form shape, language, WAV parse, word limit. The recognizer runs
  // only when all of them pass, so a refused request never costs a decode.
  void transcribe(const httplib::Request& req, httplib::Response& res) {
    auto who = account(req, res);
    if (!who) return;
    if (!req.is_multipart_form_data() || !req.has_file("file"))
      return reply_text(res, 400, "expected a multipart form with the recording in the part \"file\"");
    const auto file = req.get_file_value("file");
    // language is an optional multipart part, not a query parameter.
    const std::string language = req.has_file("language") ? req.get_file_value("language").content : "";
    if (!english_or_auto(language))
      return reply_text(res, 422,
                        "the local backend recognises English only; set the language to "
                        "English or automatic");
    auto pcm = read_wav(file.content, kRecognizerRate);
    // An empty file part gets 400 as a malformed request; any other recording the WAV reader
    // rejects gets 415.
    if (!pcm.ok())
      return reply_text(res, file.content.empty() ? 400 : 415,
                        "cannot use the recording: " + pcm.error().message() +
                            " (expected a 16 kHz mono 16-bit PCM WAV file)");
    const std::uint64_t used = usage.used(*who);
    // The limit is checked before decoding, so the last allowed recording can take the count past
    // the limit. With a limit of 1000 and 990 used, a 30-word result stores 1020, and the next
    // call gets 429.
    if (used >= options.word_limit)
      return reply_text(res, 429,
                        fmt::format("the local word limit of {} words is used up", options.word_limit));

    const auto start = std::chrono::steady_clock::now();
    auto text = recognizer->recognize(pcm->samples);
    if (!text.ok()) {
      log(fmt::format("transcription failed: {:?}", text.error()));
      return reply_text(res, 503, "speech recognition is not available: " + text.error().message());
    }
    // The steady clock keeps the logged duration free of wall-clock changes.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t words = count_words(*text);
    // If saving fails, the reply still reports used + words, using the count read before decoding.
    auto now_used = usage.add(*who, words);
    if (!now_used.ok()) log(fmt::format("usage not saved: {}", now_used.error()));
    log(fmt::format("transcribed {:.1f} s of audio into {} words in {:.2f} s", pcm->seconds(), words,
                    took));
    reply_json(res, 200,
               {{"text", *text}, {"words_used", now_used.ok() ? *now_used : used + words},
                {"words_limit", options.word_limit}});
  }

  // Every optional field is type-checked before any is read, so the later get calls meet only the
  // types they expect.
  void cleanup(const httplib::Request& req, httplib::Response& res) {
    auto who = account(req, res);
    if (!who) return;
    // With exceptions off, bad JSON parses to a discarded value that is not an object, so it falls
    // to the 400 below.
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("transcript") || !body["transcript"].is_string())
      return reply_text(res, 400, "expected a JSON object with a \"transcript\" string");
    for (const char* key : {"language", "preset"})
      if (body.contains(key) && !body[key].is_string())
        return reply_text(res, 400, fmt::format("\"{}\" must be a string", key));
    for (const char* key : {"count_words", "remove_fillers"})
      if (body.contains(key) && !body[key].is_boolean())
        return reply_text(res, 400, fmt::format("\"{}\" must be true or false", key));
    // translate_to may be absent, null or empty; any non-empty string is refused with 422.
    if (body.contains("translate_to") && !body["translate_to"].is_null()) {
      if (!body["translate_to"].is_string())
        return reply_text(res, 400, "\"translate_to\" must be a string");
      if (!body["translate_to"].get<std::string>().empty())
        return reply_text(res, 422, "translation is not available on the local backend");
    }
    const std::string transcript = body["transcript"].get<std::string>();
    CleanupOptions cleanup_options;
    if (body.contains("remove_fillers")) cleanup_options.remove_fillers = body["remove_fillers"].get<bool>();
    // A non-English language turns the English-only rules off; without the field, the
    // CleanupOptions default stands.
    if (body.contains("language")) cleanup_options.english = names_english(body["language"].get<std::string>());
    // Words are counted only on request, from the transcript before clean-up, and the word limit
    // is not checked here.
    if (body.contains("count_words") && body["count_words"].get<bool>()) {
      auto counted = usage.add(*who, count_words(transcript));
      if (!counted.ok()) log(fmt::format("usage not saved: {}", counted.error()));
    }
    reply_json(res, 200, {{"text", clean_up(transcript, cleanup_options)}});
  }

  void me(const httplib::Request& req, httplib::Response& res) {
    auto who = account(req, res);
    if (!who) return;
    reply_json(res, 200,
               {{"words_used", usage.used(*who)}, {"words_limit", options.word_limit}, {"tier", "local"}});
  }

  // Answers with this server's dashboard address; the client needs only a valid token to get it.
  void portal(const httplib::Request& req, httplib::Response& res) {
    if (!account(req, res)) return;
    reply_json(res, 200, {{"url", origin() + "/dashboard"}});
  }

  void telemetry(const httplib::Request& req, httplib::Response& res) {
    if (!account(req, res)) return;
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return reply_text(res, 400, "expected a JSON object");
    // The body must still be a JSON object, but its content is never read or kept.
    res.status = 204;  // accepted and dropped: nothing leaves this machine
  }

  void sign_in(const httplib::Request& req, httplib::Response& res) {
    // A form posted from another site must not sign the program in; one
    // from a page without an origin ("null") neither. The form page's
    // referrer policy keeps the real origin on its own posts.
    const std::string from = req.get_header_value("Origin");
    // Both the numeric and the localhost spelling of this server are accepted as the form's
    // origin, and a request with no Origin header at all is let through.
    const std::string by_name = fmt::format("http://localhost:{}", port);
    if (!from.empty() && from != origin() && from != by_name)
      return reply_html(res, 403, sign_in_page("This form only works from the sign-in page.", ""));
    const auto fields = parse_form(req.body);
    const auto given = fields.find("email");
    const std::string raw = given == fields.end() ? "" : given->second;
    auto email = valid_email(raw);
    if (!email)
      return reply_html(res, 400,
                        sign_in_page("Please enter a valid e-mail address.",
                                     is_valid_utf8(raw) ? raw : std::string()));
    const std::string token = signer.mint(*email, unix_now());
    // Token and address are URL-encoded so characters such as + or & in either cannot split the
    // query.
    const std::string link = "sayloom://auth?token=" + url_encode(token) + "&email=" + url_encode(*email);
    // The account is known from now on (the dashboard lists it).
    if (auto known = usage.add(*email, 0); !known.ok()) log(fmt::format("usage not saved: {}", known.error()));
    log("sign-in: token issued");
    // The reply page carries the token in its links, and no-referrer keeps that page's address out
    // of any Referer header.
    res.set_header("Referrer-Policy", "no-referrer");
    reply_html(res, 200, signed_in_page(*email, link));
  }

  // A file in the updates folder is served verbatim, without parsing. Otherwise the built-in reply
  // names the running version, dated from server start, with an empty platforms object.
  void feed(httplib::Response& res) {
    std::ifstream in(feed_dir / kFeedFile, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      res.status = 200;
      res.set_header("Cache-Control", "no-store");
      return res.set_content(text.str(), "application/json");
    }
    res.set_header("Cache-Control", "no-store");
    reply_json(res, 200,
               {{"version", options.current_version},
                {"notes", "No newer package is published on this machine's local backend."},
                {"pub_date", rfc3339_utc(started)},
                {"platforms", json::object()}});
  }

  // Copies the stored counts into page rows, in whatever order all returns them.
  void dashboard(httplib::Response& res) {
    std::vector<AccountUsage> accounts;
    for (auto& [email, words] : usage.all()) accounts.push_back({email, words});
    reply_html(res, 200, dashboard_page(accounts, options.word_limit));
  }

  using Handle = void (Impl::*)(const httplib::Request&, httplib::Response&);
  // The routes that take a body; all are POSTs.
  struct BodyRoute {
    const char* path;
    bool bearer;  // refused with 401 before the body is read
    Handle handle;
  };
  // screen and routes both walk this one table, so a POST route added here is screened,
  // size-limited and registered at once.
  static constexpr BodyRoute kBodyRoutes[] = {
      {"/api/v1/transcribe", true, &Impl::transcribe},
      {"/api/v1/cleanup", true, &Impl::cleanup},
      {"/api/billing/portal", true, &Impl::portal},
      {"/api/v1/telemetry", true, &Impl::telemetry},
      {"/connect-app", false, &Impl::sign_in},
  };

  // Runs on the request line and headers, before any of the body is read.
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) const {
    using Outcome = httplib::Server::HandlerResponse;
    // Checked first, for every method, GET pages included.
    if (!is_own_host(req.get_header_value("Host"), port)) {
      reply_text(res, 421, fmt::format("this server answers only to 127.0.0.1:{0} and localhost:{0}", port));
      return Outcome::Handled;
    }
    // Methods without a body go on to normal routing with no further checks here.
    if (!carries_body(req)) return Outcome::Unhandled;
    const BodyRoute* route = nullptr;
    // Only a POST to a listed path matches; a PUT to /api/v1/cleanup, or a POST to any other path,
    // is answered 404 here.
    for (const auto& r : kBodyRoutes)
      if (req.method == "POST" && req.path == r.path) route = &r;
    if (route == nullptr) {
      reply_text(res, 404, "not found");
      return Outcome::Handled;
    }
    // account writes the 401 reply itself, and the token is checked before the announced size.
    if (route->bearer && !account(req, res)) return Outcome::Handled;
    // Only the announced length is judged here; chunked or unannounced bodies are stopped later by
    // read_body.
    if (announces_too_much(req, options.max_body_bytes)) {
      reply_text(res, 413, "the request body is too large");
      return Outcome::Handled;
    }
    return Outcome::Unhandled;
  }

  // Reads the body as it arrives, up to the limit, then answers with `handle`.
  void with_body(Handle handle, const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) {
    // The handler's request is const, so the body is read into a copy, and the handler receives
    // that copy.
    httplib::Request whole = req;
    switch (read_body(reader, options.max_body_bytes, whole)) {
      case BodyRead::TooLarge:
        return reply_text(res, 413, "the request body is too large");
      case BodyRead::Unreadable:
        return reply_text(res, 400, "the request body could not be read");
      case BodyRead::Complete:
        // Only a complete body within the limit reaches the handler.
        return (this->*handle)(whole, res);
    }
  }

  void routes() {
    // Every connection ends after one request: a request refused before its
    // body was read leaves that body unread, and the library would otherwise
    // read it as further requests.
    server.set_keep_alive_max_count(1);
    // Replies go out as headers and body in separate writes: without this the
    // body waits for the client's delayed acknowledgement (about 40 ms).
    server.set_tcp_nodelay(true);
    // When screen answers Handled, the request ends before any route or content reader runs.
    server.set_pre_routing_handler([this](const auto& q, auto& s) { return screen(q, s); });
    for (const auto& route : kBodyRoutes)
      server.Post(route.path, [this, handle = route.handle](const auto& q, auto& s, const auto& reader) {
        with_body(handle, q, s, reader);
      });
    server.Get("/api/v1/me", [this](const auto& q, auto& s) { me(q, s); });
    // GET on /connect-app shows the empty form, and POST on the same path signs in.
    server.Get("/connect-app", [](const auto&, auto& s) { reply_html(s, 200, sign_in_page("", "")); });
    server.Get("/dashboard", [this](const auto&, auto& s) { dashboard(s); });
    server.Get("/privacy", [](const auto&, auto& s) { reply_html(s, 200, privacy_page()); });
    server.Get("/licenses", [](const auto&, auto& s) { reply_html(s, 200, licenses_page()); });
    server.Get("/", [](const auto&, auto& s) { reply_html(s, 200, index_page()); });
    server.Get("/appcast-linux.json", [this](const auto&, auto& s) { feed(s); });
    // Packages published beside the feed.
    server.set_mount_point("/updates", feed_dir.string());

    // Gives plain-text bodies to error replies that have none, such as a 404 for an unmatched
    // path. Replies that already carry a body pass through unchanged.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      if (res.status == 413) {
        reply_text(res, 413, "the request body is too large");
      } else if (res.status == 404) {
        reply_text(res, 404, "not found");
      } else {
        reply_text(res, res.status, fmt::format("request refused ({})", res.status));
      }
      return httplib::Server::HandlerResponse::Handled;
    }));
    // Only the fact of an exception is logged, not its content.
    server.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      log("internal error while answering a request");
      reply_text(res, 500, "internal error");
    });
    // Method, path and status only: the query, the headers and the bodies
    // can carry tokens and are never written.
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      log(fmt::format("{} {} {}", req.method, req.path, res.status));
    });
  }
};

// The key and the usage store are loaded from the data folder first, then the updates folder is
// created, and routes are registered before the backend is returned. Any failure returns an error
// with context and no backend.
Result<std::unique_ptr<LocalBackend>> LocalBackend::create(BackendOptions options,
                                                           std::unique_ptr<Recognizer> recognizer) {
  auto key = load_or_create_key(options.data_dir);
  if (!key.ok()) return std::move(key).error().context("token key");
  auto usage = UsageStore::open(options.data_dir);
  if (!usage.ok()) return std::move(usage).error().context("usage");
  const fs::path feed_dir = options.data_dir / "updates";
  std::error_code ec;
  fs::create_directories(feed_dir, ec);
  if (ec) return Error::from_code(ec).context("create " + feed_dir.string());
  auto impl = std::make_unique<Impl>(std::move(options), std::move(recognizer), *key, std::move(*usage));
  impl->feed_dir = feed_dir;
  impl->routes();
  return std::unique_ptr<LocalBackend>(new LocalBackend(std::move(impl)));
}

LocalBackend::LocalBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Stops the server first, waiting as stop does if run is about to listen.
LocalBackend::~LocalBackend() { stop(); }

// Port 0 asks the library for any free port and returns the one chosen. A named port is returned
// as given, or -1 when binding fails, which the check below turns into an error.
Result<int> LocalBackend::bind(int port) {
  const std::string host(kLoopback);
  const int bound = port == 0 ? impl_->server.bind_to_any_port(host)
                              : (impl_->server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return Error::format("cannot listen on {}:{} (is the port in use?)", host, port);
  impl_->port = bound;
  return bound;
}

void LocalBackend::run() {
  // running is set before stopping is checked. A concurrent stop either sees running and waits for
  // listening, or has already set stopping, and run returns without listening.
  impl_->running = true;
  if (!impl_->stopping) impl_->server.listen_after_bind();
  impl_->running = false;
}

// The HTTP library ignores a stop that comes before it listens, so wait for
// `run` to be listening (or gone) first.
void LocalBackend::stop() {
  impl_->stopping = true;
  // Polls every millisecond, and only while run has begun but the server is not yet listening.
  while (impl_->running && !impl_->server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
}
std::string LocalBackend::origin() const { return impl_->origin(); }

}  // namespace sayloom::local_backend
