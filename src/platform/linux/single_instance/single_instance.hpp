// Single instance on Linux: a lock file and a Unix stream socket in a private
// directory of the user's runtime directory, both derived from the
// application identifier.
//
//   dir = instance_dir(xdg_runtime_dir, "com.kemro.quiblet", getuid())
//   auto role = acquire_instance(dir)
//   - Primary: this process runs the program; serve_one() answers each later
//     start (call it when the listening socket is readable).
//   - Secondary: forward_to_primary(dir, argv, cwd) hands the arguments over
//     and waits until the running instance's callback has returned.
//
// Safe form: the directory is created 0700 and must be a real directory
// owned by the user with no group/other access (else start-up fails rather
// than trusting it); the socket is 0600; a connecting peer's uid is checked
// with SO_PEERCRED and anything not from the same user is dropped unread;
// messages are size-limited.
//
// Message: "SLIH" magic, then little-endian u32 counts and lengths: argc,
// each argument (length, bytes), the working directory (length, bytes).
// Reply: one byte 'k' once the callback has returned.
//
// Threads: acquire_instance and forward_to_primary on the starting thread;
// serve_one on the thread that owns the event loop (the main thread). No
// locks; the file descriptors are owned by InstanceLock.
#pragma once

#include "core/error.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sayloom::platform::linux_si {

inline constexpr std::size_t kMaxMessageBytes = 1 << 20;

// The per-user directory for the identifier: <runtime_dir>/<identifier>
// when `runtime_dir` is an absolute path, else /tmp/<identifier>-<uid>.
std::filesystem::path instance_dir(const std::optional<std::string>& runtime_dir,
                                   const std::string& identifier, uid_t uid);

// Creates the directory 0700 when missing and checks that it is safe to use
// (a directory, not a link, owned by `uid`, no group or other access).
Result<void> ensure_private_dir(const std::filesystem::path& dir, uid_t uid);

struct SecondStart {
  std::vector<std::string> argv;
  std::string cwd;
};

std::string encode_message(const SecondStart& message);
// Reads a complete message; an error for truncated, oversized or malformed
// input.
Result<SecondStart> decode_message(std::string_view bytes);

// The running instance's side: owns the lock file and the listening socket.
class InstanceLock {
 public:
  InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  int listen_fd() const { return listen_fd_; }

  // Accepts one pending connection, checks the peer's uid, reads its
  // message (bounded by `read_limit` of real time), calls `on_second_start`
  // and then acknowledges. Returns the error of a dropped connection (the
  // caller logs it); the instance keeps serving.
  Result<void> serve_one(const std::function<void(const SecondStart&)>& on_second_start,
                         std::chrono::milliseconds read_limit = std::chrono::seconds(5));

  // Removes the socket and releases the lock (the exit clean-up). Idempotent.
  void release();

 private:
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
};

struct Secondary {};
using InstanceRole = std::variant<std::unique_ptr<InstanceLock>, Secondary>;

// Takes the lock in `dir` (created as by ensure_private_dir); the first
// process becomes Primary and listens, a later one is Secondary.
Result<InstanceRole> acquire_instance(const std::filesystem::path& dir);

// Sends the message to the running instance and waits for its
// acknowledgement. A running instance that is still starting is retried
// for up to `connect_limit`.
Result<void> forward_to_primary(const std::filesystem::path& dir, const SecondStart& message,
                                std::chrono::milliseconds connect_limit = std::chrono::seconds(10));

}  // namespace sayloom::platform::linux_si
