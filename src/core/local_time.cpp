#include "core/local_time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace sayloom {

namespace {

// strftime of one pattern piece that has no "%.3f" in it.
std::string strftime_piece(const std::tm& tm, const std::string& piece) {
  if (piece.empty()) return {};
  std::string buf(64 + piece.size() * 4, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::size_t n = std::strftime(buf.data(), buf.size(), piece.c_str(), &tm);
    if (n > 0) return buf.substr(0, n);
    buf.resize(buf.size() * 4);
  }
  return {};  // a pattern that legitimately prints nothing (for example "%p" in some locales)
}

}  // namespace

std::string format_local_time(std::chrono::system_clock::time_point when, std::string_view pattern) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(since_epoch);
  if (secs > since_epoch) secs -= seconds(1);  // floor for times before 1970
  const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};

  std::string out;
  std::string piece;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 4, "%.3f") == 0) {
      out += strftime_piece(tm, piece);
      piece.clear();
      out += fmt::format(".{:03}", millis);
      i += 3;
    } else if (pattern[i] == '%' && i + 1 < pattern.size()) {
      piece += pattern.substr(i, 2);  // keeps "%%" together
      ++i;
    } else {
      piece += pattern[i];
    }
  }
  out += strftime_piece(tm, piece);
  return out;
}

std::string local_time_now(std::string_view pattern) {
  return format_local_time(std::chrono::system_clock::now(), pattern);
}

}  // namespace sayloom
