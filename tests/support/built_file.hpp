#pragma once
// Paths of other programs of this build, for the tests that start them.
//
// The build compiles each such path in relative to the build folder
// (cmake: sayloom_define_built_file), so that every checkout compiles the same
// object and the compiler cache serves a clone from the working tree's build.
// Any thread; no locks.

#include <filesystem>
#include <string>
#include <system_error>

namespace sayloom::testing {

// `inside_build` resolved against the build folder of the running executable:
// the nearest folder above it that holds CMakeCache.txt. Outside a build folder
// the text comes back as it is (and starting it fails visibly).
inline std::string built_file(const char* inside_build) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (; !ec && !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return (dir / inside_build).string();
    if (dir == dir.parent_path()) break;
  }
  return inside_build;
}

}  // namespace sayloom::testing
