/*
 * Manages the backend's data folder. It picks the folder from the environment, creates it as
 * private, and keeps an HMAC key file that is written once and read on later starts. `UsageStore`
 * loads usage.json once in `open`, then keeps the counts in a map and rewrites the whole file on
 * every `add`. Both count lookups and file writes go through one mutex, so concurrent adds cannot
 * interleave their writes.
 */
#include "data_dir.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace sayloom::local_backend {

namespace fs = std::filesystem;

Result<fs::path> default_data_dir() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // Only an absolute path is accepted; an empty or relative XDG_DATA_HOME falls through to HOME.
  if (data_home != nullptr && data_home[0] == '/') return fs::path(data_home) / "sayloom-local-backend";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    return fs::path(home) / ".local" / "share" / "sayloom-local-backend";
  return Error("neither XDG_DATA_HOME nor HOME is set; pass --data-dir");
}

namespace {

// `create_directories` also succeeds when the folder already exists, and the chmod then narrows an
// existing folder to 0700 as well.
Result<void> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::from_code(ec).context("create " + dir.string());
  ::chmod(dir.c_str(), 0700);
  return ok();
}

Result<std::string> read_fd(int fd) {
  std::string out;
  char buffer[256];
  for (;;) {
    // Reads until end of file, retrying reads that a signal interrupted.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<void> write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // `write` may accept fewer bytes than asked, so the loop advances by `n` until everything is
    // written.
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return ok();
}

}  // namespace

Result<TokenKey> load_or_create_key(const fs::path& dir) {
  if (sodium_init() < 0) return Error("libsodium cannot start");
  if (auto made = make_private_dir(dir); !made.ok()) return std::move(made).error();
  const fs::path file = dir / "token.key";
  TokenKey key{};

  // O_EXCL makes creation atomic: only one opener can create the file. If it already exists, the
  // open fails with EEXIST and the code reads it instead.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    crypto_auth_hmacsha256_keygen(key.data());
    auto written = write_all(fd, key.data(), key.size());
    // Syncing before reporting success keeps a crash from leaving a short key file, which the size
    // check would reject on the next start.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written.ok() || !synced) {
      ::unlink(file.c_str());
      return Error("cannot write " + file.string());
    }
    return key;
  }
  if (errno != EEXIST) return Error::from_errno(errno).context("create " + file.string());

  // O_NOFOLLOW refuses a symbolic link as the key file itself.
  fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Error::from_errno(errno).context("open " + file.string());
  struct stat st {};
  // 077 selects the group and other permission bits; any of them set narrows the file to 0600
  // through the open descriptor.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  auto bytes = read_fd(fd);
  ::close(fd);
  if (!bytes.ok()) return std::move(bytes).error().context("read " + file.string());
  if (bytes->size() != key.size())
    return Error::format("{} holds {} bytes, not {}: remove it to make a new key (every "
                         "account then signs in again)",
                         file.string(), bytes->size(), key.size());
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // Wipes the temporary copy so the key bytes do not linger in freed heap memory.
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

Result<UsageStore> UsageStore::open(const fs::path& dir) {
  if (auto made = make_private_dir(dir); !made.ok()) return std::move(made).error();
  UsageStore store(dir / "usage.json");
  std::ifstream in(store.file_, std::ios::binary);
  if (!in) return store;
  std::ostringstream text;
  text << in.rdbuf();
  // The `false` argument turns off exceptions: malformed text yields a discarded value, which
  // fails the object check below.
  const auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_object()) return Error(store.file_.string() + " is not a JSON object");
  for (const auto& [account, words] : json.items()) {
    if (!words.is_number_unsigned())
      return Error::format("{}: the count of \"{}\" is not a whole number", store.file_.string(),
                           account);
    store.words_[account] = words.get<std::uint64_t>();
  }
  return store;
}

// The mutex cannot be moved, so the new object gets a fresh one; this is what allows `open` to
// return the store inside a Result.
UsageStore::UsageStore(UsageStore&& other) noexcept
    : file_(std::move(other.file_)), words_(std::move(other.words_)) {}

std::uint64_t UsageStore::used(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = words_.find(account);
  return it == words_.end() ? 0 : it->second;
}

std::vector<std::pair<std::string, std::uint64_t>> UsageStore::all() const {
  std::lock_guard lock(mutex_);
  return {words_.begin(), words_.end()};
}

Result<std::uint64_t> UsageStore::add(const std::string& account, std::uint64_t words) {
  std::lock_guard lock(mutex_);
  // `operator[]` creates a zero entry for a new account, so its first add stores exactly `words`.
  std::uint64_t& count = words_[account];
  count += words;
  // The total is copied before saving, while the lock is still held, so it matches the value
  // written to the file.
  const std::uint64_t now = count;
  if (auto saved = save_locked(); !saved.ok()) return std::move(saved).error();
  return now;
}

Result<void> UsageStore::save_locked() const {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [account, words] : words_) json[account] = words;
  const std::string text = json.dump(2);
  const fs::path tmp = file_.string() + ".tmp";
  // Writes to "usage.json.tmp" and then renames it over the real file, so the file on disk is
  // always either the old or the new complete version.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error::from_errno(errno).context("write " + tmp.string());
  auto written = write_all(fd, text.data(), text.size());
  ::close(fd);
  if (!written.ok()) return std::move(written).error().context("write " + tmp.string());
  if (::rename(tmp.c_str(), file_.c_str()) != 0)
    return Error::from_errno(errno).context("replace " + file_.string());
  return ok();
}

}  // namespace sayloom::local_backend
