// The backend's data folder: the token key and the per-account usage.
//
// Threads: `default_data_dir` and `load_or_create_key` are plain blocking
// calls for start-up. `UsageStore` may be used from any thread; one internal
// mutex guards the counts and the file write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "token.hpp"

namespace sayloom::local_backend {

// $XDG_DATA_HOME/sayloom-local-backend, else ~/.local/share/sayloom-local-backend.
Result<std::filesystem::path> default_data_dir();

// Creates `dir` (mode 0700) when missing and returns the key kept in
// dir/token.key, creating it (32 random bytes, mode 0600) on the first start.
// A key file readable by others is tightened to 0600; one of the wrong size is
// an error (it is never silently replaced: that would sign every user out).
Result<TokenKey> load_or_create_key(const std::filesystem::path& dir);

// Words used per account (e-mail address), kept in dir/usage.json.
class UsageStore {
 public:
  // Reads the file when present; a missing file is an empty store.
  static Result<UsageStore> open(const std::filesystem::path& dir);

  UsageStore(UsageStore&& other) noexcept;

  std::uint64_t used(const std::string& account) const;
  // Every account with its count, by account.
  std::vector<std::pair<std::string, std::uint64_t>> all() const;
  // Adds `words` and writes the file (whole, through a temporary file).
  Result<std::uint64_t> add(const std::string& account, std::uint64_t words);

 private:
  explicit UsageStore(std::filesystem::path file) : file_(std::move(file)) {}
  Result<void> save_locked() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> words_;
};

}  // namespace sayloom::local_backend
