/*
 * Implements the Linux updater: build_config gathers the compiled-in settings, make_updater
 * chooses between the switched-off updater and LinuxUpdater, and LinuxUpdater fetches the feed,
 * downloads the package and installs it. check() reads the feed into memory under a size cap and
 * compares versions. download_and_install() streams the package into a PrivateFolder through
 * DownloadFile on the HTTP client's thread, then verifies the signature and replaces the
 * executable on a blocking worker. After a successful install it runs the exit clean-up, starts
 * the new executable and ends the process, so the coroutine returns normally only when end_process
 * is set.
 */
#include "platform/linux/update/linux_updater.hpp"

#include "net/app_version.hpp"
#include "net/http_client.hpp"
#include "net/status_text.hpp"
#include "platform/linux/update/install.hpp"
#include "platform/linux/update/semver.hpp"
#include "platform/linux/update/update_feed.hpp"
#include "platform/platform_names.hpp"
#include "runtime/runtime.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#ifndef SAYLOOM_WEBSITE_ORIGIN
// Fallbacks used when the build defines neither macro.
#define SAYLOOM_WEBSITE_ORIGIN "https://sayloom.invalid"
#endif
#ifndef SAYLOOM_UPDATE_PUBKEY
#define SAYLOOM_UPDATE_PUBKEY ""
#endif

namespace sayloom::platform::linux_update {
namespace {

// The package file being received; written on the HTTP client's I/O thread.
class DownloadFile {
 public:
  // Takes ownership of the open descriptor and closes it on destruction.
  explicit DownloadFile(int fd) : fd_(fd) {}
  ~DownloadFile() { close(); }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // The mutex orders this against close(), since the I/O thread writes while the coroutine closes.
  // Returns false after a write error or once closed (fd_ is -1), which makes the body sink abort
  // the transfer.
  bool write(std::string_view chunk) {
    std::lock_guard lock(mutex_);
    while (!chunk.empty() && fd_ >= 0) {
      ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = Error::from_errno(errno).context("cannot write the downloaded update");
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
  }
  // Ends writing; the first write error, if any.
  std::optional<Error> close() {
    std::lock_guard lock(mutex_);
    // exchange sets fd_ to -1 first so the descriptor is closed once; a close error is stored only
    // when no write error came before, so the first error wins, and later calls return the stored
    // error.
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 && !error_) {
      error_ = Error::from_errno(errno).context("cannot write the downloaded update");
    }
    return error_;
  }

 private:
  std::mutex mutex_;
  int fd_;
  std::optional<Error> error_;
};

// Runs `fn` on the blocking pool of the calling task's runtime, or here.
template <class F>
rt::Task<Result<void>> off_worker(F fn) {
  // Without a current runtime, fn runs inline on the calling thread.
  if (rt::Runtime* runtime = rt::Runtime::current()) co_return co_await runtime->spawn_blocking(std::move(fn));
  co_return fn();
}

// Flushes the C streams by hand because _Exit skips stream flushing, atexit handlers and static
// destructors.
[[noreturn]] void exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

LinuxUpdaterConfig build_config(std::vector<std::string> args, std::function<void()> exit_clean_up) {
  LinuxUpdaterConfig config;
  config.feed_url = std::string(SAYLOOM_WEBSITE_ORIGIN) + std::string(kUpdateFeedPath);
  config.public_key = SAYLOOM_UPDATE_PUBKEY;
  config.current_version = std::string(kAppVersion);
  config.platform_key = std::string(kUpdatePlatformKey);
  std::error_code ec;
  // On failure read_symlink leaves the path empty, which LinuxUpdater::create then rejects.
  config.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  config.args = std::move(args);
  config.exit_clean_up = std::move(exit_clean_up);
  return config;
}

rt::Task<Result<std::optional<UpdateInfo>>> SwitchedOffUpdater::check() {
  co_return Error(fmt::format("automatic update is switched off: {}", reason_));
}

rt::Task<Result<void>> SwitchedOffUpdater::download_and_install(UpdateInfo, UpdateChunkCallback,
                                                                UpdateDownloadedCallback) {
  co_return Error(fmt::format("automatic update is switched off: {}", reason_));
}

Result<std::shared_ptr<Updater>> make_updater(LinuxUpdaterConfig config) {
  // A key of only whitespace counts as none and gives the switched-off updater instead of an
  // error.
  bool has_key = config.public_key.find_first_not_of(" \t\r\n") != std::string::npos;
  if (!has_key) {
    return std::shared_ptr<Updater>(std::make_shared<SwitchedOffUpdater>("this build has no update public key"));
  }
  auto updater = LinuxUpdater::create(std::move(config));
  if (!updater) return std::move(updater).error();
  return std::shared_ptr<Updater>(std::move(*updater));
}

Result<std::shared_ptr<LinuxUpdater>> LinuxUpdater::create(LinuxUpdaterConfig config) {
  Result<PublicKey> key = parse_public_key(config.public_key);
  if (!key) return std::move(key).error().context("the update public key is not usable");
  if (auto safe = check_fetch_url(config.feed_url); !safe) return std::move(safe).error();
  if (config.executable.empty()) return Error("the program's executable is not known");
  if (config.temp_dir.empty()) {
    std::error_code ec;
    config.temp_dir = std::filesystem::temp_directory_path(ec);
    // When no temporary directory can be determined, /tmp is used.
    if (ec) config.temp_dir = "/tmp";
  }
  auto http = net::HttpClient::create({.user_agent = net::user_agent()});
  if (!http) return std::move(http).error();
  return std::shared_ptr<LinuxUpdater>(new LinuxUpdater(std::move(config), *key, std::move(*http)));
}

LinuxUpdater::LinuxUpdater(LinuxUpdaterConfig config, PublicKey key, std::shared_ptr<net::HttpClient> http)
    : config_(std::move(config)), key_(key), http_(std::move(http)) {}

rt::Task<Result<std::optional<UpdateInfo>>> LinuxUpdater::check() {
  // Shared with the sink, which is moved into the request, so the coroutine can still read them
  // after send completes.
  auto body = std::make_shared<std::string>();
  auto too_large = std::make_shared<bool>(false);
  net::Request request = net::Request::get(config_.feed_url);
  request.body_sink = [body, too_large](int, std::string_view chunk, std::optional<std::uint64_t> total) {
    // Rejects as soon as the announced total or the accumulated body would pass kMaxFeedBytes;
    // returning false stops the transfer, and the flag turns the result into the "too large" error
    // below.
    if ((total && *total > kMaxFeedBytes) || body->size() + chunk.size() > kMaxFeedBytes) {
      *too_large = true;
      return false;
    }
    body->append(chunk);
    return true;
  };
  Result<net::Response> response = co_await http_->send(std::move(request));
  if (!response) co_return std::move(response).error().context("could not fetch the update feed");
  if (!response->is_success()) {
    co_return Error(fmt::format("the update feed answered with status: {}", net::status_text(response->status)));
  }
  // Checked after the status, so an error status is reported as such even when its page was too
  // large.
  if (*too_large) co_return Error("the update feed is too large");
  if (!response->body) co_return std::move(response->body).error().context("could not fetch the update feed");

  Result<SemVer> current = parse_semver(config_.current_version);
  if (!current) co_return std::move(current).error().context("the running version is not a semantic version");
  // Shortcut: when the feed's listed version parses and is not newer, the platform entry is never
  // parsed; when it does not parse, the full parse below decides.
  if (std::optional<std::string> listed = peek_feed_version(*body)) {
    Result<SemVer> version = parse_semver(*listed);
    // compare <= 0 means equal or older, e.g. listed 1.2.0 against running 1.2.0, and yields an
    // empty optional, meaning no update.
    if (version && compare(*version, *current) <= 0) co_return std::optional<UpdateInfo>();
  }
  Result<FeedRelease> release = parse_feed(*body, config_.platform_key);
  if (!release) co_return std::move(release).error();
  Result<SemVer> offered = parse_semver(release->version);
  if (!offered) co_return std::move(offered).error();
  if (compare(*offered, *current) <= 0) co_return std::optional<UpdateInfo>();
  if (auto safe = check_fetch_url(release->url); !safe) co_return std::move(safe).error();

  UpdateInfo info;
  info.version = std::move(release->version);
  info.current_version = config_.current_version;
  info.download_url = std::move(release->url);
  info.signature = std::move(release->signature);
  info.notes = std::move(release->notes);
  info.pub_date = std::move(release->pub_date);
  co_return std::optional<UpdateInfo>(std::move(info));
}

rt::Task<Result<void>> LinuxUpdater::download_and_install(UpdateInfo update, UpdateChunkCallback on_chunk,
                                                         UpdateDownloadedCallback on_downloaded) {
  // Checked again because the UpdateInfo comes from the caller and need not come from check().
  if (auto safe = check_fetch_url(update.download_url); !safe) co_return std::move(safe).error();
  Result<Signature> signature = parse_signature(update.signature);
  if (!signature) co_return std::move(signature).error().context("the update's signature cannot be read");

  Result<PrivateFolder> folder = PrivateFolder::create(config_.temp_dir);
  if (!folder) co_return std::move(folder).error();
  const std::filesystem::path package = folder->path() / "package";
  // O_EXCL in the freshly made folder requires a new file; 0600 limits it to the user.
  int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) co_return Error::from_errno(errno).context("cannot create the download file");
  auto file = std::make_shared<DownloadFile>(fd);

  net::Request request = net::Request::get(update.download_url);
  request.headers = {{"Accept", "application/octet-stream"}};
  // Runs on the HTTP client's I/O thread; returning false stops the download.
  request.body_sink = [file, on_chunk](int status, std::string_view chunk, std::optional<std::uint64_t> total) {
    if (status < 200 || status > 299) return false;  // an error page is not wanted
    if (!file->write(chunk)) return false;
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  Result<net::Response> response = co_await http_->send(std::move(request));
  // Closed before any result is inspected, so the descriptor is released and a write or close
  // error is captured on every path. Errors are then reported in the order transport, status,
  // write.
  std::optional<Error> write_error = file->close();
  if (!response) co_return std::move(response).error();
  if (!response->is_success()) {
    co_return Error(fmt::format("Download request failed with status: {}", net::status_text(response->status)));
  }
  if (write_error) co_return std::move(*write_error);
  if (!response->body) co_return std::move(response->body).error();
  if (on_downloaded) on_downloaded();

  // Nothing reaches the executable's folder before the signature is good.
  auto install = [key = key_, sig = *signature, package, executable = config_.executable]() -> Result<void> {
    if (auto good = verify_file(key, sig, package); !good) {
      return std::move(good).error().context("the update's signature is not valid");
    }
    return replace_executable(package, executable);
  };
  // The signature check and copy block on file I/O, so they run on the blocking pool when a
  // runtime exists. On failure the folder is deleted when `folder` is destroyed as the coroutine
  // returns.
  Result<void> installed = co_await off_worker(std::move(install));
  if (!installed) co_return installed;
  // Removed explicitly because exit_now's _Exit would skip the PrivateFolder destructor.
  folder->remove();

  // Runs before the new program starts so the single-instance lock is released and the new process
  // can take it.
  if (config_.exit_clean_up) config_.exit_clean_up();
  // The process ends whether or not the new version could be started.
  (void)start_program(config_.executable, config_.args);
  if (config_.end_process) {
    config_.end_process(0);
  } else {
    exit_now(0);
  }
  // Reached only when end_process returns, as with a test recorder.
  co_return ok();
}

}  // namespace sayloom::platform::linux_update
