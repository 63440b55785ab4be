#include "request_gate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace sayloom::local_backend {

namespace {

// What a part's name, file name and type cost against the limit, with the
// room its entry takes: many small parts fill memory too.
constexpr std::size_t kPartOverhead = 256;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

bool is_own_host(std::string_view host, int port) {
  // The port is dropped only when it is this server's: "127.0.0.1:1" stays
  // a name of its own, and no name is ever that.
  std::string_view name = host;
  const std::string suffix = fmt::format(":{}", port);
  if (name.size() > suffix.size() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return name == "127.0.0.1" || equals_ignoring_case(name, "localhost");
}

bool carries_body(const httplib::Request& req) {
  return req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "PRI" ||
         req.method == "DELETE";
}

bool announces_too_much(const httplib::Request& req, std::size_t max_bytes) {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  std::size_t length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  return ec != std::errc() || end != text.data() + text.size() || length > max_bytes;
}

BodyRead read_body(const httplib::ContentReader& reader, std::size_t max_bytes, httplib::Request& into) {
  std::size_t arrived = 0;
  bool too_large = false;
  auto take = [&](std::string& out, const char* data, std::size_t size) {
    arrived += size;
    if (arrived > max_bytes) {
      too_large = true;
      return false;
    }
    // Grown through the limit halved again and again, so the last step
    // ends at the limit itself: a string's own doubling would reach twice
    // the limit there.
    if (const std::size_t needed = out.size() + size; needed > out.capacity()) {
      std::size_t next = max_bytes;
      while (next / 2 >= needed && next / 2 > out.capacity()) next /= 2;
      out.reserve(next);
    }
    out.append(data, size);
    return true;
  };
  bool complete = false;
  if (into.is_multipart_form_data()) {
    httplib::MultipartFormData* part = nullptr;
    complete = reader(
        [&](const httplib::MultipartFormData& header) {
          arrived += kPartOverhead + header.name.size() + header.filename.size() + header.content_type.size();
          if (arrived > max_bytes) {
            too_large = true;
            return false;
          }
          part = &into.files.emplace(header.name, header)->second;
          return true;
        },
        [&](const char* data, std::size_t size) { return part != nullptr && take(part->content, data, size); });
  } else {
    complete = reader([&](const char* data, std::size_t size) { return take(into.body, data, size); });
  }
  if (too_large) return BodyRead::TooLarge;
  return complete ? BodyRead::Complete : BodyRead::Unreadable;
}

}  // namespace sayloom::local_backend
