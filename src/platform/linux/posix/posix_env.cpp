/*
 * Reads environment variables and the account's home directory from the passwd database. It
 * returns nullopt for anything absent, failing or not valid UTF-8, so callers get usable text or
 * nothing.
 */
#include "platform/linux/posix/posix_env.hpp"

#include "core/utf8.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace sayloom::platform {

std::optional<std::string> PosixEnvironment::var(std::string_view name) const {
  const std::string key(name);
  // A name containing '=' or NUL can never be set; asking for it is "absent".
  if (key.empty() || key.find('=') != std::string::npos || key.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> PosixEnvironment::account_home_dir() const {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when it knows no limit; the buffer then starts at 16384 bytes.
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  for (;;) {
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
    // ERANGE means the entry did not fit. The buffer doubles (16 KiB, 32 KiB, and so on) up to 1
    // MiB, and ERANGE at that size falls through as a failure.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A uid with no entry gives rc 0 but a null result, so that case is checked on its own.
    if (rc != 0 || result == nullptr || pw.pw_dir == nullptr) return std::nullopt;
    break;
  }
  std::string dir(pw.pw_dir);
  if (dir.empty() || !is_valid_utf8(dir)) return std::nullopt;
  return dir;
}

}  // namespace sayloom::platform
