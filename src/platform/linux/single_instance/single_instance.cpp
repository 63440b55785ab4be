/*
 * Keeps one primary instance per directory and hands later starts over to it. `acquire_instance`
 * takes an exclusive `flock` on a lock file. The process that gets it listens on a Unix socket
 * beside the lock file; a process that does not becomes `Secondary`. A secondary calls
 * `forward_to_primary`, which connects and sends its argv and working directory as one
 * length-prefixed message, then waits for a one-byte acknowledgement. The primary calls
 * `serve_one` for each connection: it checks the peer's uid, reads and decodes the message, runs
 * the callback, and only then acknowledges.
 */
#include "platform/linux/single_instance/single_instance.hpp"

#include "core/os_error.hpp"
#include "platform/linux/posix/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace sayloom::platform::linux_si {
namespace {

constexpr std::string_view kMagic = "SLIH";
constexpr char kAck = 'k';

// Integers are written as 4 bytes, least significant byte first: 5 becomes 05 00 00 00.
// `Reader::u32` reverses this.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct Reader {
  std::string_view bytes;
  std::size_t pos = 0;
  // `pos` never exceeds `bytes.size()`, so the subtraction cannot wrap. Fewer than 4 bytes left
  // gives `nullopt`.
  std::optional<std::uint32_t> u32() {
    if (bytes.size() - pos < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(i)])) << (8 * i);
    }
    pos += 4;
    return v;
  }
  std::optional<std::string> text() {
    auto len = u32();
    // A length larger than the bytes that remain means the message is truncated, not malformed.
    // `read_message` relies on this to keep reading.
    if (!len || bytes.size() - pos < *len) return std::nullopt;
    std::string out(bytes.substr(pos, *len));
    pos += *len;
    return out;
  }
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // `sun_path` needs room for the terminating NUL, so a path exactly as long as the field is
  // already rejected. The copy includes that NUL.
  if (p.size() >= sizeof(addr.sun_path)) {
    return Error::format("socket path too long: {}", p);
  }
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

std::filesystem::path socket_path_in(const std::filesystem::path& dir) { return dir / "instance.sock"; }
std::filesystem::path lock_path_in(const std::filesystem::path& dir) { return dir / "instance.lock"; }

// Writes everything or fails.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // `MSG_NOSIGNAL` makes a peer that has closed the socket produce an EPIPE error instead of a
    // SIGPIPE. Short sends loop until every byte is gone.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno).context("send to the running instance");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// Reads one whole message from a connected socket, waiting at most until
// `deadline`; the message length is known once argc and each length arrive,
// so the reader stops at the end of the message.
Result<std::string> read_message(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    // A complete message?
    if (buffer.size() >= kMagic.size()) {
      // The whole buffer is decoded again after each read. Because `decode_message` rejects
      // trailing bytes, the buffer succeeds only once it ends exactly at the message's end.
      auto decoded = decode_message(buffer);
      if (decoded.ok()) return buffer;
    }
    if (buffer.size() > kMaxMessageBytes) return Error("hand-over message too large");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error("hand-over message timed out");
    pollfd pfd{fd, POLLIN, 0};
    // The poll timeout is the time left before the deadline, in milliseconds. A zero return loops
    // back, and the deadline check then ends the read.
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      return os_error(errno).context("poll hand-over socket");
    }
    if (r == 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return os_error(errno).context("read hand-over message");
    }
    // A clean close before the message is complete counts as truncation.
    if (n == 0) return Error("hand-over message truncated");
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::filesystem::path instance_dir(const std::optional<std::string>& runtime_dir,
                                   const std::string& identifier, uid_t uid) {
  // `runtime_dir` is used only when it is a non-empty absolute path. Otherwise the fallback is per
  // user, for example /tmp/app-1000 for identifier "app" and uid 1000.
  if (runtime_dir && !runtime_dir->empty() && runtime_dir->front() == '/') {
    return std::filesystem::path(*runtime_dir) / identifier;
  }
  return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(uid));
}

Result<void> ensure_private_dir(const std::filesystem::path& dir, uid_t uid) {
  // An existing directory is accepted but then checked. `lstat` does not follow symlinks, so a
  // symlink fails the directory test. Any group or other permission bit, as in 0750, is refused.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return os_error(errno).context(fmt::format("create {}", dir.string()));
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return os_error(errno).context(fmt::format("inspect {}", dir.string()));
  if (!S_ISDIR(st.st_mode)) return Error::format("{} is not a directory", dir.string());
  if (st.st_uid != uid) return Error::format("{} belongs to another user", dir.string());
  if ((st.st_mode & 077) != 0) return Error::format("{} is open to other users", dir.string());
  return ok();
}

std::string encode_message(const SecondStart& message) {
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(message.argv.size()));
  for (const auto& arg : message.argv) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(message.cwd.size()));
  out += message.cwd;
  return out;
}

Result<SecondStart> decode_message(std::string_view bytes) {
  if (bytes.size() > kMaxMessageBytes) return Error("hand-over message too large");
  if (bytes.substr(0, kMagic.size()) != kMagic) return Error("not a hand-over message");
  Reader r{bytes, kMagic.size()};
  auto argc = r.u32();
  if (!argc) return Error("hand-over message truncated");
  SecondStart out;
  for (std::uint32_t i = 0; i < *argc; ++i) {
    auto arg = r.text();
    if (!arg) return Error("hand-over message truncated");
    out.argv.push_back(std::move(*arg));
  }
  auto cwd = r.text();
  if (!cwd) return Error("hand-over message truncated");
  out.cwd = std::move(*cwd);
  if (r.pos != bytes.size()) return Error("hand-over message has trailing bytes");
  return out;
}

InstanceLock::InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceLock::~InstanceLock() { release(); }

// Each descriptor is set to -1 once closed, so calling this again, for example from the
// destructor, does nothing. The socket file is removed only by the instance that had the listener.
void InstanceLock::release() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);  // closing drops the flock
    lock_fd_ = -1;
  }
}

Result<void> InstanceLock::serve_one(const std::function<void(const SecondStart&)>& on_second_start,
                                     std::chrono::milliseconds read_limit) {
  if (listen_fd_ < 0) return Error("instance lock released");
  // The listener is non-blocking, so EAGAIN means no connection is waiting and is not an error.
  // EINTR is treated the same way.
  UniqueFd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.get() < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ok();
    return os_error(errno).context("accept hand-over connection");
  }
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return os_error(errno).context("read hand-over peer credentials");
  }
  // Only processes of the same user may hand over; any other uid is refused before a byte is read.
  if (cred.uid != ::getuid()) {
    return Error::format("hand-over from uid {} refused", cred.uid);
  }
  auto raw = read_message(conn.get(), std::chrono::steady_clock::now() + read_limit);
  if (!raw.ok()) return std::move(raw).error();
  auto message = decode_message(*raw);
  if (!message.ok()) return std::move(message).error();
  on_second_start(*message);
  // The acknowledgement is sent after the callback returns; `forward_to_primary` waits for exactly
  // this byte.
  return write_all(conn.get(), std::string_view(&kAck, 1));
}

Result<InstanceRole> acquire_instance(const std::filesystem::path& dir) {
  if (auto r = ensure_private_dir(dir, ::getuid()); !r.ok()) return std::move(r).error();
  // `O_NOFOLLOW` refuses a symlink in place of the lock file. The lock is held for as long as this
  // descriptor stays open.
  UniqueFd lock(::open(lock_path_in(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return os_error(errno).context("open instance lock");
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another process holds the lock, so this process becomes the secondary. Any
    // other failure is an error.
    if (errno == EWOULDBLOCK) return InstanceRole(Secondary{});
    return os_error(errno).context("take instance lock");
  }
  // We own the lock: a socket left by a process that died is stale.
  auto path = socket_path_in(dir);
  ::unlink(path.c_str());
  auto addr = socket_address(path);
  if (!addr.ok()) return std::move(addr).error();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return os_error(errno).context("create instance socket");
  // With umask 0177, bind creates the socket file as 0777 & ~0177 = 0600. `errno` is saved before
  // the umask is restored so that the bind error is reported.
  mode_t old_mask = ::umask(0177);  // the socket file is created 0600
  int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
  int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) return os_error(bind_errno).context("bind instance socket");
  if (::listen(listener.get(), 8) != 0) return os_error(errno).context("listen on instance socket");
  // Ownership of both descriptors passes to `InstanceLock` only here. On every earlier return the
  // `UniqueFd`s close them, which also drops the lock.
  return InstanceRole(std::make_unique<InstanceLock>(lock.release(), listener.release(), path));
}

Result<void> forward_to_primary(const std::filesystem::path& dir, const SecondStart& message,
                                std::chrono::milliseconds connect_limit) {
  auto addr = socket_address(socket_path_in(dir));
  if (!addr.ok()) return std::move(addr).error();
  auto deadline = std::chrono::steady_clock::now() + connect_limit;
  int connected = -1;
  for (;;) {
    // Each attempt uses a fresh socket, and attempts repeat every 50 ms until `connect_limit`
    // passes. Errors outside the retry set fail at once.
    UniqueFd attempt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (attempt.get() < 0) return os_error(errno).context("create hand-over socket");
    if (::connect(attempt.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
      connected = attempt.release();
      break;
    }
    int err = errno;
    // The running instance holds the lock but may not listen yet.
    bool retry = err == ENOENT || err == ECONNREFUSED || err == EAGAIN || err == EINTR;
    if (!retry || std::chrono::steady_clock::now() >= deadline) {
      return os_error(err).context("connect to the running instance");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  UniqueFd conn(connected);
  if (auto w = write_all(conn.get(), encode_message(message)); !w.ok()) return w;
  // Wait for the acknowledgement: the running instance's callback has returned.
  char ack = 0;
  for (;;) {
    ssize_t n = ::recv(conn.get(), &ack, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // Only the acknowledgement byte counts as success. An end of stream or any other byte means
    // the primary did not confirm the hand-over.
    if (n == 1 && ack == kAck) return ok();
    if (n < 0) return os_error(errno).context("wait for the running instance");
    return Error("the running instance closed the hand-over without answering");
  }
}

}  // namespace sayloom::platform::linux_si
