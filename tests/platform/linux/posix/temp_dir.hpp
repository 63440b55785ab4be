// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace sayloom::platform::test {

class ScopedTempDir {
 public:
  // Builds the template under $TMPDIR, or under /tmp when that is unset or empty; mkdtemp fills in
  // the XXXXXX in place, so path_ takes the created name. A failed mkdtemp is only recorded as a
  // test failure.
  ScopedTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sayloom-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  // The error_code overload keeps a failed removal from throwing during destruction.
  ~ScopedTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace sayloom::platform::test
