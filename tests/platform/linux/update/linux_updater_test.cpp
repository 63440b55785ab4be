// The Linux updater against a feed and packages served on 127.0.0.1, with
// packages signed by the minisign tool. The process end is a recorder, so
// the install step runs to its end inside the test process; the "new
// version" is a shell script that records the arguments it was started
// with.
#include "platform/linux/update/linux_updater.hpp"

#include "../../../tray/fake_app_fixture.hpp"
#include "log/capture.hpp"
#include "minisign_tool.hpp"
#include "runtime/runtime.hpp"
#include "support/test_backend/test_backend.hpp"
#include "update/auto_update.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace sayloom::platform::linux_update {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using sayloom::testing::Reply;
using sayloom::testing::TestBackend;
using test::MinisignKey;
using test::ScopedTempDir;

// Like a text reply, but labelled as raw bytes, as a package download is.
Reply binary(int status, std::string body) {
  Reply r = Reply::text(status, std::move(body));
  r.content_type = "application/octet-stream";
  return r;
}

// Builds a feed in the shape parse_feed reads, with one linux-x86_64 entry; callers pass the
// signature exactly as it should appear in the feed.
std::string feed_json(const std::string& version, const std::string& url, const std::string& signature) {
  nlohmann::json feed = {{"version", version},
                         {"notes", "Faster"},
                         {"pub_date", "2026-12-01T10:00:00Z"},
                         {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  return feed.dump();
}

// A local backend serves the feed and the package. A temporary folder holds the installed
// executable, a download folder and the file where the new version writes its arguments. record
// collects the clean-up and process-end calls that the updater makes instead of exiting.
struct LinuxUpdaterTest : ::testing::Test {
  TestBackend backend;
  ScopedTempDir dir;
  std::filesystem::path app_dir = dir.path() / "app";
  std::filesystem::path executable = app_dir / "sayloom";
  std::filesystem::path temp_dir = dir.path() / "tmp";
  std::filesystem::path args_file = dir.path() / "args.txt";
  std::filesystem::path package_file = dir.path() / "package";
  MinisignKey key{dir.path(), "release"};
  const std::string old_version = "#!/bin/sh\necho old\n";
  std::string package;
  // The updater's futures are driven on this runtime through block_on.
  rt::Runtime runtime{2};

  std::mutex mutex;
  std::vector<std::string> events;  // "clean-up", "end 0"

  // The package is a shell script that writes its arguments one per line to a .part file and then
  // renames it, so code polling args_file never sees half-written contents.
  LinuxUpdaterTest() {
    std::filesystem::create_directories(app_dir);
    std::filesystem::create_directories(temp_dir);
    test::write_all(executable, old_version);
    std::filesystem::permissions(executable, std::filesystem::perms(0755));
    package = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + test::quoted(args_file.string() + ".part") + " && mv " +
              test::quoted(args_file.string() + ".part") + " " + test::quoted(args_file) + "\n";
    test::write_all(package_file, package);
  }

  // Each case of a table serves its own paths (a scripted route keeps its
  // last reply for every later request).
  int release = 0;
  // E.g. after two calls, the feed is /r2/appcast-linux.json and the package /r2/sayloom.
  void next_release() { ++release; }
  std::string feed_path() const { return "/r" + std::to_string(release) + "/appcast-linux.json"; }
  std::string download_path() const { return "/r" + std::to_string(release) + "/sayloom"; }
  std::string download_url() const { return backend.url() + download_path(); }

  void serve_feed(Reply reply) { backend.script("GET", feed_path(), std::move(reply)); }
  void serve_download(Reply reply) { backend.script("GET", download_path(), std::move(reply)); }

  // Serves the feed for `version` with the package and its signature.
  void publish(const std::string& version, const std::string& signature_text, const std::string& served) {
    // The signature text is base64-encoded before it goes into the feed; served is the download
    // body, which may differ from what was signed.
    serve_feed(Reply::json(200, feed_json(version, download_url(), test::to_base64(signature_text))));
    serve_download(binary(200, served));
  }

  // Feed versions are compared against current_version 0.2.29; the arguments include a space and a
  // quote to show they reach the new version unchanged.
  LinuxUpdaterConfig config() {
    LinuxUpdaterConfig c;
    c.feed_url = backend.url() + feed_path();
    c.public_key = key.public_base64();
    c.current_version = "0.2.29";
    c.platform_key = "linux-x86_64";
    c.executable = executable;
    c.args = {"--minimized", "two words", "x\"y"};
    c.temp_dir = temp_dir;
    // These hooks stand in for the real clean-up and exit, and the recorded order shows whether
    // clean-up comes before the process end.
    c.exit_clean_up = [this] { record("clean-up"); };
    c.end_process = [this](int code) { record("end " + std::to_string(code)); };
    return c;
  }

  // record and recorded both lock mutex, so the hooks and the test thread can use events from
  // different threads.
  void record(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return events;
  }

  // Records a failure and returns nullptr when create refuses the config.
  std::shared_ptr<LinuxUpdater> make() {
    auto made = LinuxUpdater::create(config());
    EXPECT_TRUE(made.ok()) << made.error().long_form();
    return made ? *made : nullptr;
  }

  Result<std::optional<UpdateInfo>> check(LinuxUpdater& updater) { return runtime.block_on(updater.check()); }

  // Collects what the install callbacks report: each chunk's size with the total when known, and
  // whether the finish callback ran.
  struct Progress {
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
    bool completed = false;
  };

  // The callbacks hold a reference to progress, which must outlive the call; block_on returns only
  // when the install future has ended.
  Result<void> install(LinuxUpdater& updater, UpdateInfo info, Progress& progress) {
    UpdateChunkCallback on_chunk = [&progress](std::size_t n, std::optional<std::uint64_t> total) {
      std::lock_guard lock(progress.mutex);
      progress.chunks.emplace_back(n, total);
    };
    UpdateDownloadedCallback on_done = [&progress] {
      std::lock_guard lock(progress.mutex);
      progress.completed = true;
    };
    return runtime.block_on(updater.download_and_install(std::move(info), on_chunk, on_done));
  }

  // The full run up to the install; the update must be found.
  Result<void> check_and_install(Progress& progress) {
    auto updater = make();
    if (!updater) return Error("no updater");
    auto found = check(*updater);
    EXPECT_TRUE(found.ok()) << found.error().long_form();
    if (!found || !*found) return Error("no update found");
    return install(*updater, std::move(**found), progress);
  }

  // After a refused install: the old script is unchanged, no hook was called, the download folder
  // is empty and app_dir holds at most one entry, the executable.
  void expect_nothing_installed() {
    EXPECT_EQ(test::read_all(executable), old_version);
    EXPECT_THAT(recorded(), IsEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(temp_dir)) << "the download folder is removed";
    EXPECT_TRUE(std::filesystem::is_empty(app_dir) || std::distance(std::filesystem::directory_iterator(app_dir),
                                                                    std::filesystem::directory_iterator()) == 1)
        << "nothing is left beside the executable";
  }
};

TEST_F(LinuxUpdaterTest, GoodSignatureReplacesTheExecutableAndStartsIt) {
  publish("0.2.30", key.sign(package_file), package);
  Progress progress;
  Result<void> r = check_and_install(progress);
  ASSERT_TRUE(r.ok()) << r.error().long_form();

  // Clean-up comes before the process end, and each happens exactly once.
  EXPECT_THAT(recorded(), ElementsAre("clean-up", "end 0"));
  EXPECT_EQ(test::read_all(executable), package);
  struct stat st {};
  ASSERT_EQ(::stat(executable.c_str(), &st), 0);
  // The replaced executable has mode 0755, like the one it replaced.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(std::filesystem::is_empty(temp_dir));

  // The new version runs with the same arguments.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The new version writes its arguments file some time after the install returns, so the wait is
  // bounded at 30 s.
  while (!std::filesystem::exists(args_file) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test::read_all(args_file), "--minimized\ntwo words\nx\"y\n");

  {
    std::lock_guard lock(progress.mutex);
    EXPECT_TRUE(progress.completed);
    ASSERT_FALSE(progress.chunks.empty());
    std::size_t sum = 0;
    // Every chunk reports the full package size as its total, and the chunk sizes add up to the
    // package, so no byte is missed or counted twice.
    for (const auto& [n, total] : progress.chunks) {
      sum += n;
      EXPECT_EQ(total, package.size());
    }
    EXPECT_EQ(sum, package.size());
  }
  // Two requests, the feed and then the download, which asks for octet-stream and names the
  // current version in its User-Agent.
  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, download_path());
  EXPECT_EQ(requests[1].header("Accept"), "application/octet-stream");
  EXPECT_THAT(requests[1].header("User-Agent").value_or(""), HasSubstr("Sayloom/0.2.29"));
}

TEST_F(LinuxUpdaterTest, FeedWithoutANewerVersionIsUpToDate) {
  // None is newer: equal, equal apart from build metadata, a prerelease of the current 0.2.30, and
  // an older release; check gives nullopt, not an error.
  for (const char* version : {"0.2.29", "0.2.29+build.2", "0.2.30-rc.1", "0.1.99"}) {
    next_release();
    std::string current = std::string(version) == "0.2.30-rc.1" ? "0.2.30" : "0.2.29";
    auto c = config();
    c.current_version = current;
    auto u = LinuxUpdater::create(c);
    ASSERT_TRUE(u.ok());
    serve_feed(Reply::json(200, feed_json(version, download_url(), "c2ln")));
    auto found = check(**u);
    ASSERT_TRUE(found.ok()) << version << ": " << found.error().long_form();
    EXPECT_EQ(*found, std::nullopt) << version << " against " << current;
  }
  // A server with nothing published lists no package for any platform.
  next_release();
  // An empty platforms map means no update, while a non-empty map lacking this platform is an
  // error in BadFeedsAreErrors.
  serve_feed(Reply::json(200, R"({"version":"0.2.29","platforms":{}})"));
  auto found = check(**LinuxUpdater::create(config()));
  ASSERT_TRUE(found.ok()) << found.error().long_form();
  EXPECT_EQ(*found, std::nullopt);
}

TEST_F(LinuxUpdaterTest, BadFeedsAreErrors) {
  struct Case {
    const char* name;
    Reply reply;
    const char* error;
  };
  // A 2 MiB padding field pushes an otherwise valid feed past the size limit.
  std::string huge = feed_json("0.2.30", download_url(), "c2ln");
  huge.insert(1, "\"pad\":\"" + std::string(2 * 1024 * 1024, 'a') + "\",");
  for (const Case& c : {
           Case{"not JSON", Reply::text(200, "<html>maintenance</html>"), "not valid JSON"},
           Case{"no entry for this platform",
                Reply::json(200, R"({"version":"0.2.30","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
                "no entry for platform linux-x86_64"},
           Case{"bad version", Reply::json(200, feed_json("0.2.30.1", download_url(), "c2ln")), "bad feed version"},
           Case{"huge body", Reply::json(200, huge), "too large"},
           Case{"package over plain http",
                Reply::json(200, feed_json("0.2.30", "http://dl.example/sayloom", "c2ln")), "does not use https"},
           Case{"server error", Reply::text(503, "busy"), "503 Service Unavailable"},
       }) {
    // Names the case in any failure, since all cases share one loop.
    SCOPED_TRACE(c.name);
    next_release();
    serve_feed(c.reply);
    auto updater = make();
    ASSERT_TRUE(updater);
    auto found = check(*updater);
    ASSERT_FALSE(found.ok());
    EXPECT_THAT(found.error().long_form(), HasSubstr(c.error));
  }
}

TEST_F(LinuxUpdaterTest, RefusesPackagesThatAreNotSignedByTheKey) {
  MinisignKey other(dir.path(), "other");
  std::string good = key.sign(package_file);
  std::string tampered = package;
  // Flipping bit 0x20 of the middle byte changes one byte and keeps the size, so only the
  // signature check can catch it.
  tampered[tampered.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    std::string signature;
    Reply download;
    const char* error;
  };
  // The cases fail at different points: verification, decoding the signature, the HTTP status, or
  // reading the body; each must leave the installation untouched.
  for (const Case& c : {
           Case{"another key", other.sign(package_file), binary(200, package), "another key"},
           Case{"one byte changed", good, binary(200, tampered), "does not match the file"},
           Case{"truncated signature", good.substr(0, good.size() / 2), binary(200, package), "incomplete"},
           Case{"download not found", good, Reply::text(404, "gone"),
                "Download request failed with status: 404 Not Found"},
           Case{"download cut short", good, Reply::cut_body(200, package.substr(0, 10)), "error decoding response body"},
       }) {
    SCOPED_TRACE(c.name);
    next_release();
    serve_feed(Reply::json(200, feed_json("0.2.30", download_url(), test::to_base64(c.signature))));
    serve_download(c.download);
    Progress progress;
    Result<void> r = check_and_install(progress);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().long_form(), HasSubstr(c.error));
    expect_nothing_installed();
  }
}

TEST_F(LinuxUpdaterTest, AFolderThatCannotBeWrittenIsLeftAlone) {
  // Tests run as root, for whom permission bits do not count: the folder
  // is a path below a regular file, where no file can be created at all.
  std::filesystem::path blocker = dir.path() / "blocker";
  test::write_all(blocker, "a file, not a folder");
  publish("0.2.30", key.sign(package_file), package);
  auto c = config();
  // The executable's folder lies below a regular file, so check succeeds but the install must
  // refuse before touching anything.
  c.executable = blocker / "sayloom";
  auto updater = LinuxUpdater::create(c);
  ASSERT_TRUE(updater.ok());
  auto found = check(**updater);
  ASSERT_TRUE(found.ok() && *found);
  Progress progress;
  Result<void> r = install(**updater, std::move(**found), progress);
  ASSERT_FALSE(r.ok());
  // The message names the folder, not the executable path.
  EXPECT_EQ(r.error().message(), blocker.string() + " is not writable — update through the package manager");
  EXPECT_EQ(test::read_all(blocker), "a file, not a folder");
  EXPECT_THAT(recorded(), IsEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(temp_dir));
}

TEST_F(LinuxUpdaterTest, WithoutAKeyUpdatesAreSwitchedOff) {
  auto c = config();
  // A key of only whitespace counts as none: create fails, while make_updater still succeeds with
  // an updater that reports itself switched off.
  c.public_key = " \n";
  auto updater = LinuxUpdater::create(c);
  ASSERT_FALSE(updater.ok());
  EXPECT_THAT(updater.error().long_form(), HasSubstr("no update public key is configured"));
  auto made = make_updater(c);
  ASSERT_TRUE(made.ok()) << made.error().long_form();
  EXPECT_EQ((*made)->switched_off(), std::optional<std::string>("this build has no update public key"));
  c.public_key = key.public_base64();
  auto keyed = make_updater(c);
  ASSERT_TRUE(keyed.ok()) << keyed.error().long_form();
  EXPECT_EQ((*keyed)->switched_off(), std::nullopt);
  c.public_key = key.public_base64();
  // Even with a key, a plain-http feed on another host is refused at creation, and no request
  // reaches the backend.
  c.feed_url = "http://updates.example/appcast-linux.json";
  EXPECT_FALSE(LinuxUpdater::create(c).ok()) << "a feed over plain http to another machine";
  EXPECT_EQ(backend.request_count(), 0u);
}

// The task with the real facility: a download answered 404 leaves one
// warning and the program as it was.
TEST_F(LinuxUpdaterTest, TaskLogsTheFailedDownload) {
  serve_feed(Reply::json(200, feed_json("0.2.30", download_url(), test::to_base64(key.sign(package_file)))));
  serve_download(Reply::text(404, "gone"));
  test_support::FakeAppFixture fixture;
  fixture.app.set_updater(make());
  log::CaptureForTest capture;
  fixture.runtime.spawn("auto_update_task", update::auto_update_task(&fixture.app));
  // The task is first waited on until it sleeps, then its delay is skipped by advancing the fake
  // clock, and every task must then finish within 60 s.
  ASSERT_TRUE(fixture.clock->wait_for_sleepers(1));
  fixture.clock->advance(update::kUpdateDelay);
  ASSERT_TRUE(fixture.eventually([&] { return fixture.runtime.pending_tasks() == 0; }, std::chrono::seconds(60)));
  // The available update is logged at info level, followed by the failed download as a single
  // warning.
  EXPECT_THAT(capture.lines(),
              ElementsAre("[INFO] update available: 0.2.30 (current 0.2.29)",
                          "[WARN] update check failed: Download request failed with status: 404 Not Found"));
  expect_nothing_installed();
}

}  // namespace
}  // namespace sayloom::platform::linux_update
