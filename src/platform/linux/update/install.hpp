// Installing a verified package on Linux: the package is the new executable.
//
// Threads: plain blocking file and process calls; any thread, no locks.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace sayloom::platform::linux_update {

// A folder of its own (mode 0700) for a download, removed with everything
// in it when the object goes.
class PrivateFolder {
 public:
  static Result<PrivateFolder> create(const std::filesystem::path& parent);
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::filesystem::path& path() const { return path_; }
  void remove();

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Puts a copy of `package` in place of `executable` in one step: the copy is
// written to a new file in the executable's folder, made executable (the old
// file's permission bits plus execute for its owner, else 0755), synced and
// renamed over the executable. When no file can be created in that folder
// the error says "<folder> is not writable — update through the package
// manager" and nothing is touched.
Result<void> replace_executable(const std::filesystem::path& package, const std::filesystem::path& executable);

// Starts `program` with argv [program, args...] and this process's
// environment, without waiting for it.
Result<void> start_program(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace sayloom::platform::linux_update
