// The real `Files` on POSIX system calls.
//
// Threads: any thread, concurrently; no locks (each call works on its own
// file descriptors). write_atomic uses a uniquely named temporary file, so
// concurrent atomic writes of the same path never share one.
#pragma once

#include "platform/files.hpp"

namespace sayloom::platform {

class PosixFiles final : public Files {
 public:
  Result<std::string> read_all(const std::filesystem::path& path) override;
  Result<std::string> read_tail(const std::filesystem::path& path, std::uint64_t max_bytes) override;
  Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) override;
  Result<std::filesystem::path> link_target(const std::filesystem::path& path) override;
  Result<void> remove_atomic_leftovers(const std::filesystem::path& path) override;
  Result<void> write_whole(const std::filesystem::path& path, std::string_view bytes) override;
  Result<void> append(const std::filesystem::path& path, std::string_view bytes) override;
  // One writev of all pieces: a huge piece is written where it lies.
  Result<void> append_pieces(const std::filesystem::path& path,
                             std::span<const std::string_view> pieces) override;
  Result<void> remove(const std::filesystem::path& path) override;
  Result<std::uint64_t> size(const std::filesystem::path& path) override;
  Result<void> create_directories(const std::filesystem::path& path) override;
  bool exists(const std::filesystem::path& path) override;
};

}  // namespace sayloom::platform
