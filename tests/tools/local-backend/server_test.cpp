// The local backend's HTTP side, in process on a free loopback port, with a
// scripted recogniser: every endpoint's main path and its refusals, the
// sign-in page and its deep link, and a log that never shows a secret.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "local_backend_fixture.hpp"
#include "support/wait.hpp"
#include "server.hpp"
#include "token.hpp"
#include "web_text.hpp"

namespace sayloom::local_backend {
namespace {

using nlohmann::json;
using testing::make_wav;
using testing::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Returns one fixed text for every call and records how many samples each call received. The mutex
// is there because recognize runs on the server's thread while the test reads heard() or calls
// fail() from its own.
class ScriptedRecognizer final : public Recognizer {
 public:
  explicit ScriptedRecognizer(std::string text) : text_(std::move(text)) {}
  // The sample count is pushed before the failure check, so a call that fails still shows up in
  // heard().
  Result<std::string> recognize(const std::vector<std::int16_t>& samples) override {
    std::lock_guard lock(mutex_);
    heard_.push_back(samples.size());
    if (fail_) return Error("model missing");
    return text_;
  }
  // Returns a copy taken under the lock, so the test never reads the vector while the server
  // thread appends to it.
  std::vector<std::size_t> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  // Once set, the failure stays for the rest of this backend's life; only a new start() gives a
  // working recogniser again.
  void fail() {
    std::lock_guard lock(mutex_);
    fail_ = true;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  std::vector<std::size_t> heard_;
  bool fail_ = false;
};

// Each test gets a fresh backend on its own temporary data directory, bound to a free loopback
// port and run on a separate thread, with one client aimed at that port. Tests that need other
// limits call shut() and then start() with their own values.
class LocalBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { shut(); }

  // Defaults: a 1 MiB body limit (1 << 20 = 1048576 bytes) and a 1000-word limit per account,
  // which the /api/v1/me replies below expect.
  void start(std::size_t max_body = std::size_t{1} << 20, std::uint64_t word_limit = 1000) {
    auto recognizer = std::make_unique<ScriptedRecognizer>("hello from the local backend");
    // The raw pointer is taken before ownership moves into the backend; it stays valid until
    // shut() resets backend_.
    recognizer_ = recognizer.get();
    BackendOptions options;
    options.data_dir = data_.path();
    options.max_body_bytes = max_body;
    options.word_limit = word_limit;
    // The feed test expects this exact version back from /appcast-linux.json while no newer
    // package is published.
    options.current_version = "0.2.29";
    // The backend calls this from its own thread, possibly after the reply has gone out, so lines
    // are appended under log_mutex_ and read through log().
    options.log = [this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_ += std::string(line) + "\n";
    };
    auto backend = LocalBackend::create(std::move(options), std::move(recognizer));
    ASSERT_TRUE(backend.ok()) << backend.error().long_form();
    backend_ = std::move(*backend);
    // Port 0 lets the system pick a free port; the one actually bound is returned and used for the
    // client.
    auto port = backend_->bind(0);
    ASSERT_TRUE(port.ok()) << port.error().message();
    port_ = *port;
    // run() blocks until stop(), so it gets a thread of its own.
    thread_ = std::thread([this] { backend_->run(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(60, 0);
  }

  // Stops and joins the server thread before the backend is destroyed, because that thread runs on
  // backend_. The null and joinable checks let it run twice: once from a test that restarts, and
  // again from TearDown.
  void shut() {
    if (backend_) backend_->stop();
    if (thread_.joinable()) thread_.join();
    client_.reset();
    backend_.reset();
  }

  std::string log() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

  // Signs in through the page as a browser posts the form; returns the deep link.
  std::string sign_in(const std::string& email) {
    auto res = client_->Post("/connect-app", "email=" + url_encode(email),
                             "application/x-www-form-urlencoded");
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << res->body;
    const auto at = res->body.find("href=\"sayloom://");
    EXPECT_NE(at, std::string::npos) << res->body;
    if (at == std::string::npos) return {};
    const auto start_at = at + 6;
    std::string link = res->body.substr(start_at, res->body.find('"', start_at) - start_at);
    // Undo the page's HTML escaping of "&".
    for (auto amp = link.find("&amp;"); amp != std::string::npos; amp = link.find("&amp;"))
      link.replace(amp, 5, "&");
    return link;
  }

  static std::string token_of(const std::string& link) {
    const auto from = link.find("token=") + 6;
    return link.substr(from, link.find('&', from) - from);
  }

  httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  // Sends the three multipart fields the program sends: the WAV as "file", a preset, and the
  // language, which defaults to "en".
  httplib::Result transcribe(const std::string& token, const std::string& wav, const std::string& language = "en") {
    httplib::MultipartFormDataItems items = {{"file", wav, "audio.wav", "audio/wav"},
                                             {"preset", "balanced", "", ""},
                                             {"language", language, "", ""}};
    return client_->Post("/api/v1/transcribe", bearer(token), items);
  }

  TempDir data_;
  // Not owned; the backend owns the recogniser and this pointer dies with it.
  ScriptedRecognizer* recognizer_ = nullptr;
  std::unique_ptr<LocalBackend> backend_;
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
  int port_ = 0;
  std::mutex log_mutex_;
  std::string log_;
};

TEST_F(LocalBackendTest, SignInPageMintsATokenForTheDeepLink) {
  auto page = client_->Get("/connect-app");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr(R"(<form method="post" action="/connect-app">)"));
  EXPECT_THAT(page->body, HasSubstr(R"(name="email")"));

  const std::string link = sign_in("ann+dictation@example.org");
  EXPECT_THAT(link, ::testing::StartsWith("sayloom://auth?token="));
  // The page that carries the token tells no other site where it was.
  auto handed = client_->Post("/connect-app", "email=ann%40x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->get_header_value("Referrer-Policy"), "no-referrer");
  EXPECT_THAT(handed->body, HasSubstr(R"(<meta name="referrer" content="no-referrer">)"));
  EXPECT_THAT(link, ::testing::EndsWith("&email=ann%2Bdictation%40example.org"));
  // The program reads the e-mail from the token's payload.
  const std::string token = token_of(link);
  // The token has three dot-separated parts, and the payload is the middle one. For "h.p.s",
  // find('.') is 1 and rfind('.') is 3, so substr(2, 1) gives "p".
  auto payload = base64url_decode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1));
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(json::parse(*payload)["email"], "ann+dictation@example.org");

  auto me = client_->Get("/api/v1/me", bearer(token));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  // A fresh account has used no words and gets the limit set in start().
  EXPECT_EQ(json::parse(me->body), json::parse(R"({"words_used":0,"words_limit":1000,"tier":"local"})"));
}

TEST_F(LocalBackendTest, SignInRefusesBadAddressesAndOtherSitesForms) {
  struct Case {
    const char* name;
    std::string body;
    httplib::Headers headers;
    int status;
  };
  // Each bad address must be refused with 400. The form decodes "+" as a space, so "a+b%40x"
  // arrives as "a b@x", and "%FF" is a byte that cannot begin a UTF-8 sequence. A foreign or
  // "null" Origin gets 403.
  const Case cases[] = {
      {"no field", "", {}, 400},
      {"empty", "email=", {}, 400},
      {"no at sign", "email=ann", {}, 400},
      {"nothing after @", "email=ann%40", {}, 400},
      {"markup", "email=%3Cscript%3E%40x", {}, 400},
      {"blank inside", "email=a+b%40x", {}, 400},
      {"not UTF-8", "email=%FF%40x", {}, 400},
      {"too long", "email=" + std::string(300, 'a') + "%40x", {}, 400},
      {"posted from another site", "email=ann%40x", {{"Origin", "https://evil.example"}}, 403},
      {"posted from a page without an origin", "email=ann%40x", {{"Origin", "null"}}, 403},
  };
  for (const auto& c : cases) {
    auto res = client_->Post("/connect-app", c.headers, c.body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    // No refusal may hand out a deep link or echo the submitted markup back into the page.
    EXPECT_EQ(res->body.find("sayloom://"), std::string::npos) << c.name;
    EXPECT_EQ(res->body.find("<script>"), std::string::npos) << c.name;
  }
  // A form posted from the page itself carries our own origin, by address or by name.
  for (const std::string& own_origin : {backend_->origin(), "http://localhost:" + std::to_string(port_)}) {
    auto own = client_->Post("/connect-app", {{"Origin", own_origin}}, "email=ann%40x",
                             "application/x-www-form-urlencoded");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200) << own_origin;
  }
  auto other_port = client_->Post("/connect-app", {{"Origin", "http://127.0.0.1:1"}}, "email=ann%40x",
                                  "application/x-www-form-urlencoded");
  ASSERT_TRUE(other_port);
  EXPECT_EQ(other_port->status, 403);
}

TEST_F(LocalBackendTest, TranscribesAWavAndCountsTheWordsPerAccount) {
  const std::string ann = token_of(sign_in("ann@example.org"));
  const std::string bob = token_of(sign_in("bob@example.org"));
  // One second of silence: 16000 samples at the required 16 kHz.
  const std::vector<std::int16_t> second(16000, 0);
  for (const char* language : {"en", "", "auto", "en-US"}) {
    auto res = transcribe(ann, make_wav(second), language);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << language << ": " << res->body;
  }
  auto res = transcribe(ann, make_wav(second));
  ASSERT_TRUE(res);
  // The five transcriptions (four in the loop plus this one) each count the scripted text's 5
  // words: 5 × 5 = 25.
  EXPECT_EQ(json::parse(res->body),
            json::parse(R"({"text":"hello from the local backend","words_used":25,"words_limit":1000})"));
  // The recogniser received all 16000 samples of the last upload.
  EXPECT_EQ(recognizer_->heard().back(), 16000u);

  auto me = client_->Get("/api/v1/me", bearer(bob));
  ASSERT_TRUE(me);
  EXPECT_EQ(json::parse(me->body)["words_used"], 0);  // counts are per account
  // The log line is written asynchronously, hence eventually(); 16000 samples at 16000 Hz make the
  // "1.0 s".
  EXPECT_TRUE(sayloom::testing::eventually(
      [&] { return log().find("transcribed 1.0 s of audio into 5 words") != std::string::npos; }))
      << log();
}

TEST_F(LocalBackendTest, TranscribeRefusesBadUploadsWithAShortMessage) {
  const std::string token = token_of(sign_in("ann@example.org"));
  // 1600 samples, a tenth of a second, small enough that only the format or language can cause a
  // refusal.
  const std::vector<std::int16_t> s(1600, 0);
  struct Case {
    const char* name;
    httplib::MultipartFormDataItems items;
    int status;
    const char* message_part;
  };
  const Case cases[] = {
      {"no file part", {{"preset", "fast", "", ""}}, 400, "\"file\""},
      {"empty file", {{"file", "", "audio.wav", "audio/wav"}}, 400, "empty"},
      {"not a WAV", {{"file", "ID3\x03 an mp3", "audio.wav", "audio/wav"}}, 415, "not a WAV"},
      {"44.1 kHz", {{"file", make_wav(s, {.rate = 44100}), "audio.wav", "audio/wav"}}, 415, "16000 Hz"},
      {"stereo", {{"file", make_wav(s, {.channels = 2}), "audio.wav", "audio/wav"}}, 415, "mono"},
      {"German", {{"file", make_wav(s), "audio.wav", "audio/wav"}, {"language", "de", "", ""}}, 422, "English only"},
  };
  for (const auto& c : cases) {
    auto res = client_->Post("/api/v1/transcribe", bearer(token), c.items);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    EXPECT_THAT(res->body, HasSubstr(c.message_part)) << c.name;
    // Refusal messages are short and end without a line break, so the program can embed them in
    // one log line.
    EXPECT_THAT(res->body, Not(EndsWith("\n"))) << c.name;
    EXPECT_LT(res->body.size(), 200u) << c.name;
  }
  // Not multipart at all.
  auto raw = client_->Post("/api/v1/transcribe", bearer(token), make_wav(s), "audio/wav");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 400);
  // None of the refused uploads got as far as the recogniser.
  EXPECT_TRUE(recognizer_->heard().empty());  // nothing bad reached the recogniser

  // A recogniser that cannot work: 503, and the backend serves on.
  recognizer_->fail();
  auto broken = transcribe(token, make_wav(s));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 503);
  EXPECT_THAT(broken->body, HasSubstr("model missing"));
  auto me = client_->Get("/api/v1/me", bearer(token));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
}

TEST_F(LocalBackendTest, OversizedUploadsGet413AndTheServerServesOn) {
  shut();
  // 64 × 1024 samples of 2 bytes each are 131072 bytes, twice the 65536-byte limit, so the first
  // upload must get 413; 1000 samples, about 2 KB, still pass afterwards.
  start(/*max_body=*/64 * 1024);
  const std::string token = token_of(sign_in("ann@example.org"));
  auto res = transcribe(token, make_wav(std::vector<std::int16_t>(64 * 1024, 1)));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_THAT(res->body, HasSubstr("too large"));
  auto ok = transcribe(token, make_wav(std::vector<std::int16_t>(1000, 1)));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(LocalBackendTest, WordLimitStopsFurtherTranscription) {
  shut();
  // The scripted text has 5 words, so the first transcription reaches the limit of 5 exactly and
  // the second is refused with 429.
  start(std::size_t{1} << 20, /*word_limit=*/5);
  const std::string token = token_of(sign_in("ann@example.org"));
  const std::string wav = make_wav(std::vector<std::int16_t>(1000, 1));
  auto first = transcribe(token, wav);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  auto second = transcribe(token, wav);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 429);
  EXPECT_THAT(second->body, HasSubstr("word limit"));
}

TEST_F(LocalBackendTest, CleanupCleansAndRefusesTranslation) {
  const std::string token = token_of(sign_in("ann@example.org"));
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string reply_part;
  };
  // Most cases send count_words false so the account's count stays at zero until the polish below.
  // The cases cover trimming and filler removal, the lone "i" capitalised in English but not in
  // Italian, unknown members ignored, an empty translate_to treated as none, and type errors
  // naming the bad field.
  const Case cases[] = {
      {"plain", R"({"transcript":"  um hello   world ","language":"en","preset":"balanced","count_words":false})", 200,
       R"({"text":"Hello world."})"},
      {"fillers kept", R"({"transcript":"um hello","language":"en","preset":"quality","remove_fillers":false,"count_words":false})",
       200, R"({"text":"Um hello."})"},
      {"English: the pronoun I", R"({"transcript":"so i'm sure i do","language":"en-US","count_words":false})", 200,
       R"({"text":"So I'm sure I do."})"},
      {"Italian: the article i", R"({"transcript":"vedo i ragazzi","language":"it","count_words":false})", 200,
       R"({"text":"Vedo i ragazzi."})"},
      {"unknown member skipped", R"({"transcript":"ok","extra":[1,2],"count_words":false})", 200, R"({"text":"Ok."})"},
      {"empty translate_to means none", R"({"transcript":"hi","translate_to":"","count_words":false})", 200,
       R"({"text":"Hi."})"},
      {"translation", R"({"transcript":"hi","language":"en","preset":"fast","translate_to":"de","count_words":true})",
       422, "translation is not available on the local backend"},
      {"not JSON", "hello", 400, "transcript"},
      {"no transcript", R"({"language":"en"})", 400, "transcript"},
      {"transcript a number", R"({"transcript":5})", 400, "transcript"},
      {"count_words a string", R"({"transcript":"a","count_words":"yes"})", 400, "count_words"},
      {"language a number", R"({"transcript":"a","language":7})", 400, "language"},
  };
  for (const auto& c : cases) {
    auto res = client_->Post("/api/v1/cleanup", bearer(token), c.body, "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    EXPECT_THAT(res->body, HasSubstr(c.reply_part)) << c.name;
    // The program logs a refusal's body inside its own line: no line break
    // may end it.
    if (c.status != 200) {
      EXPECT_THAT(res->body, Not(EndsWith("\n"))) << c.name;
    }
  }
  // A polish counts its words; a dictation's clean-up does not (the
  // transcription counted them already).
  auto polish = client_->Post("/api/v1/cleanup", bearer(token),
                              R"({"transcript":"one two three","language":"en","preset":"fast","count_words":true})",
                              "application/json");
  ASSERT_TRUE(polish);
  EXPECT_EQ(polish->status, 200);
  auto me = client_->Get("/api/v1/me", bearer(token));
  ASSERT_TRUE(me);
  // Only the polish's three words are counted; the translation case asked for counting but was
  // refused, and it added nothing.
  EXPECT_EQ(json::parse(me->body)["words_used"], 3);
}

TEST_F(LocalBackendTest, EveryBearerEndpointRefusesMissingAndForeignTokens) {
  const std::string good = token_of(sign_in("ann@example.org"));
  TokenKey other{};
  other.fill(7);
  // A token signed with a different key for the same e-mail must still be refused, so the check
  // rests on the signature and not on the claims.
  const std::string foreign = TokenSigner(other).mint("ann@example.org", 1700000000);
  struct Endpoint {
    const char* method;
    const char* path;
    std::string body;
  };
  const Endpoint endpoints[] = {
      {"POST", "/api/v1/transcribe", ""},
      {"POST", "/api/v1/cleanup", R"({"transcript":"a"})"},
      {"GET", "/api/v1/me", ""},
      {"POST", "/api/billing/portal", ""},
      {"POST", "/api/v1/telemetry", "{}"},
  };
  const std::pair<const char*, httplib::Headers> callers[] = {
      {"no header", {}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"basic auth", {{"Authorization", "Basic YTpi"}}},
      {"another key", bearer(foreign)},
      {"tampered", bearer(good.substr(0, good.size() - 2) + (good.back() == 'A' ? "BB" : "AA"))},
  };
  // Every combination, 5 endpoints × 5 callers, must get 401.
  for (const auto& e : endpoints) {
    for (const auto& [who, headers] : callers) {
      auto res = std::string(e.method) == "GET" ? client_->Get(e.path, headers)
                                                : client_->Post(e.path, headers, e.body, "application/json");
      ASSERT_TRUE(res) << e.path << " " << who;
      EXPECT_EQ(res->status, 401) << e.path << " " << who;
    }
  }
  // No refused caller reached the recogniser, not even on the transcribe endpoint.
  EXPECT_TRUE(recognizer_->heard().empty());
}

TEST_F(LocalBackendTest, PortalTelemetryAndPages) {
  const std::string token = token_of(sign_in("ann@example.org"));
  auto portal = client_->Post("/api/billing/portal", bearer(token), "", "");
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->status, 200);
  // The billing portal on the local backend points at the backend's own dashboard page.
  EXPECT_EQ(json::parse(portal->body)["url"], backend_->origin() + "/dashboard");

  auto telemetry = client_->Post("/api/v1/telemetry", bearer(token),
                                 R"({"app_version":"0.2.29","outcome":"pasted","reason":null})", "application/json");
  ASSERT_TRUE(telemetry);
  EXPECT_EQ(telemetry->status, 204);
  auto bad_telemetry = client_->Post("/api/v1/telemetry", bearer(token), "[", "application/json");
  ASSERT_TRUE(bad_telemetry);
  EXPECT_EQ(bad_telemetry->status, 400);

  for (const char* path : {"/dashboard", "/privacy", "/licenses", "/"}) {
    auto res = client_->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_THAT(res->get_header_value("Content-Type"), HasSubstr("text/html")) << path;
  }
  auto dashboard = client_->Get("/dashboard");
  // The dashboard shows the account that signed in.
  EXPECT_THAT(dashboard->body, HasSubstr("ann@example.org"));
  auto missing = client_->Get("/nothing-here");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(LocalBackendTest, FeedSaysUpToDateUnlessANewerPackageIsPublished) {
  auto res = client_->Get("/appcast-linux.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const json feed = json::parse(res->body);
  EXPECT_EQ(feed["version"], "0.2.29");
  EXPECT_TRUE(feed["platforms"].is_object());
  // With nothing published, the feed repeats the running version and offers no platforms, so the
  // program sees itself as up to date.
  EXPECT_TRUE(feed["platforms"].empty());
  EXPECT_TRUE(feed["pub_date"].is_string());

  const std::string published =
      R"({"version":"0.2.30","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":)"
      R"({"url":"http://127.0.0.1/updates/sayloom-0.2.30.tar.gz","signature":"c2ln"}}})";
  // A feed written into the data directory's "updates" folder is served byte for byte, and so are
  // the package files next to it.
  std::ofstream(data_.path() / "updates" / "appcast-linux.json") << published;
  std::ofstream(data_.path() / "updates" / "sayloom-0.2.30.tar.gz") << "package bytes";
  res = client_->Get("/appcast-linux.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, published);
  auto package = client_->Get("/updates/sayloom-0.2.30.tar.gz");
  ASSERT_TRUE(package);
  EXPECT_EQ(package->status, 200);
  EXPECT_EQ(package->body, "package bytes");
  // A path that climbs out of "updates" must not serve the 32-byte token key from the data
  // directory.
  auto escape = client_->Get("/updates/../token.key");
  ASSERT_TRUE(escape);
  EXPECT_NE(escape->status, 200);
  EXPECT_EQ(escape->body.size() == 32, false);
}

TEST_F(LocalBackendTest, TheLogNeverShowsATokenOrTheKey) {
  const std::string link = sign_in("ann@example.org");
  const std::string token = token_of(link);
  (void)client_->Get("/api/v1/me", bearer(token));
  (void)client_->Post("/api/v1/cleanup", bearer(token), R"({"transcript":"a"})", "application/json");
  (void)transcribe(token, make_wav(std::vector<std::int16_t>(100, 0)));
  (void)client_->Get("/api/v1/me?token=" + token, bearer(token + "x"));

  std::ifstream in(data_.path() / "token.key", std::ios::binary);
  std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(key.size(), 32u);
  // The server writes its line after the reply has gone out.
  ASSERT_TRUE(sayloom::testing::eventually([&] { return log().find("GET /api/v1/me 401") != std::string::npos; }))
      << log();
  const std::string text = log();
  EXPECT_THAT(text, HasSubstr("GET /api/v1/me 200"));
  // Neither the signature (after the last dot) nor the header (before the first dot) may appear;
  // the key must not appear raw or base64url-encoded.
  EXPECT_EQ(text.find(token.substr(token.rfind('.') + 1)), std::string::npos) << text;
  EXPECT_EQ(text.find(token.substr(0, token.find('.'))), std::string::npos) << text;  // the header part
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_EQ(text.find(base64url_encode(key)), std::string::npos);
}

}  // namespace
}  // namespace sayloom::local_backend
