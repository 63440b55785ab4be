// The basic URL parser (no base URL, no state override) and the serializer.
#include "url/url.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "core/utf8.hpp"
#include "url/detail.hpp"

namespace sayloom::url {
namespace {

// Returned by at() past either end of the input; it lies outside the Unicode range.
constexpr char32_t kEof = 0xFFFFFFFF;

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// The special schemes and their default ports; a port equal to the default is not stored, and file
// has no default port.
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

const SpecialScheme* find_special(std::string_view scheme) {
  for (const SpecialScheme& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// Upper-case ASCII becomes lower-case; everything else, non-ASCII included, is unchanged.
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// Encodes one code point as UTF-8 and percent-encodes its bytes with `set`, so a non-ASCII
// character always becomes several escapes.
void append_encoded(std::string& out, char32_t c, detail::EncodeSet set) {
  std::string bytes;
  append_utf8(bytes, c);
  detail::append_percent_encoded(out, bytes, set);
}

// Tests raw input for a drive letter: "C:" and, unless normalized_only, "C|". The byte overload
// below accepts only the "C:" form stored in the path.
bool is_windows_drive_letter(std::u32string_view s, bool normalized_only) {
  return s.size() == 2 && is_ascii_alpha(s[0]) &&
         (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return equals_ignore_ascii_case(a, b);
}

// Dot segments also match their percent-encoded forms in any case, such as "%2E" and ".%2e".
bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") ||
         equals_ascii_ci(s, "%2e%2e");
}

// Input clean-up of the standard: leading/trailing C0 controls and blanks
// dropped, tabs and line breaks removed everywhere.
std::u32string preprocess(std::string_view input) {
  std::u32string decoded;
  std::size_t pos = 0;
  while (pos < input.size()) decoded.push_back(decode_utf8_at(input, pos));
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string out;
  for (std::size_t i = begin; i < end; ++i) {
    char32_t c = decoded[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out.push_back(c);
  }
  return out;
}

// The parser's states, a subset of the URL Standard's basic parser for input without a base URL.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

class Parser {
 public:
  explicit Parser(std::u32string in) : in_(std::move(in)) {}

  // Walks the code points once, switching state. A state that must reread the current character
  // steps p_ back, and the loop's ++p_ returns to it. `buffer` collects text across steps until a
  // delimiter decides what it was.
  Result<Url> run() {
    State state = State::SchemeStart;
    std::u32string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;

    // `p` may step back one place before the start (the standard's
    // "decrease pointer by 1" right at the beginning), hence signed.
    for (p_ = 0;; ++p_) {
      const char32_t c = at(p_);
      switch (state) {
        case State::SchemeStart:
          if (is_ascii_alpha(c)) {
            buffer.push_back(ascii_lower(c));
            state = State::Scheme;
          } else {
            // Input that does not start with a letter would need a base URL, and this parser never
            // has one.
            return Error("relative URL without a base");
          }
          break;

        case State::Scheme:
          if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(ascii_lower(c));
          } else if (c == ':') {
            url_.scheme = to_utf8(buffer);
            buffer.clear();
            special_ = find_special(url_.scheme);
            // file gets its own states, and the other special schemes expect "//". A non-special
            // scheme followed by a slash may have an authority, and anything else is an opaque
            // path, as in "mailto:x".
            if (url_.scheme == "file") {
              state = State::File;
            } else if (special_ != nullptr) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(p_ + 1) == '/') {
              state = State::PathOrAuthority;
              // The first slash is consumed here, and PathOrAuthority checks for the second.
              ++p_;
            } else {
              url_.opaque_path = std::string();
              state = State::OpaquePath;
            }
          } else {
            return Error("relative URL without a base");
          }
          break;

        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          // Two slashes are skipped at once. Otherwise the current character is reread, so
          // "http:/x" and "http:x" still reach the authority.
          if (c == '/' && at(p_ + 1) == '/') {
            ++p_;
          } else {
            --p_;
          }
          break;

        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p_;
          }
          break;

        case State::PathOrAuthority:
          state = slash_or_path(c, false, State::Authority);
          break;

        case State::Authority:
          if (c == '@') {
            // A second '@' means the earlier text was part of the credentials, so that '@' is put
            // back as "%40". '%' is not in the userinfo set, so the escape passes through
            // unchanged.
            if (at_sign_seen) buffer.insert(0, U"%40");
            at_sign_seen = true;
            // Only the first ':' overall separates username from password, and later colons are
            // encoded into the password. Example: "u:p:q@h" gives username "u" and password
            // "p%3Aq".
            for (char32_t bc : buffer) {
              if (bc == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded(password_token_seen ? url_.password : url_.username, bc,
                             detail::in_userinfo_set);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return Error("missing host after credentials");
            // Steps back over the buffered text and the delimiter so that the Host state rereads
            // them; without an '@' the whole authority becomes the host.
            p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer.push_back(c);
          }
          break;

        case State::Host:
          // Colons inside "[...]" belong to an IPv6 address and do not start a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return Error("empty host");
            Result<std::string> host = detail::parse_host(to_utf8(buffer), special());
            if (!host) return std::move(host).error();
            url_.host = std::move(*host);
            buffer.clear();
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            // The delimiter is reread by PathStart.
            --p_;
            if (special() && buffer.empty()) return Error("empty host");
            Result<std::string> host = detail::parse_host(to_utf8(buffer), special());
            if (!host) return std::move(host).error();
            url_.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(c);
          }
          break;

        case State::Port:
          if (is_ascii_digit(c)) {
            buffer.push_back(c);
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char32_t d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // Checked after each digit, so a long digit string cannot overflow the 32-bit sum.
                if (port > 65535) return Error("invalid port number");
              }
              if (special_ != nullptr && special_->default_port == port) {
                url_.port.reset();
              } else {
                url_.port = static_cast<std::uint16_t>(port);
              }
              buffer.clear();
            }
            state = State::PathStart;
            --p_;
          } else {
            // Any other character, such as a letter, ends parsing with an error.
            return Error("invalid port number");
          }
          break;

        case State::File:
          // A file URL always has a host, possibly an empty one.
          url_.host = std::string();
          state = slash_or_path(c, true, State::FileSlash);
          break;

        case State::FileSlash:
          state = slash_or_path(c, true, State::FileHost);
          break;

        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(buffer, false)) {
              // Kept in the buffer on purpose: it becomes the first path segment.
              state = State::Path;
            } else if (buffer.empty()) {
              url_.host = std::string();
              state = State::PathStart;
            } else {
              Result<std::string> host = detail::parse_host(to_utf8(buffer), true);
              if (!host) return std::move(host).error();
              // "localhost" as a file host is stored as an empty host.
              url_.host = *host == "localhost" ? std::string() : std::move(*host);
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer.push_back(c);
          }
          break;

        case State::PathStart:
          if (special()) {
            state = State::Path;
            // Special URLs always have a path. One leading slash or backslash is consumed; any
            // other character is reread as path text.
            if (c != '/' && c != '\\') --p_;
          } else if (c == '?') {
            url_.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p_;
          }
          break;

        case State::Path:
          // A segment ends at a slash, at '?' or '#', or at EOF; a backslash counts as a slash
          // only for special schemes.
          if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special() && c == '\\');
            std::string segment;
            if (!buffer.empty()) segment = encoded_segment(buffer);
            // ".." removes the last segment, and when it ends the path an empty segment keeps the
            // trailing slash. Example: "/a/b/.." gives segments ["a", ""], printed "/a/".
            if (is_double_dot(segment)) {
              shorten_path();
              if (!slash) url_.path.emplace_back();
            } else if (is_single_dot(segment) && !slash) {
              url_.path.emplace_back();
            } else if (!is_single_dot(segment)) {
              // The first segment of a file path written "C|" is normalised to "C:".
              if (url_.scheme == "file" && url_.path.empty() && segment.size() == 2 &&
                  is_ascii_alpha(static_cast<unsigned char>(segment[0])) &&
                  (segment[1] == ':' || segment[1] == '|')) {
                segment[1] = ':';
              }
              url_.path.push_back(std::move(segment));
            }
            buffer.clear();
            if (c == '?') {
              url_.query = std::string();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment = std::string();
              state = State::Fragment;
            }
          } else {
            buffer.push_back(c);
          }
          break;

        case State::OpaquePath:
          if (c == '?') {
            url_.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            append_encoded(*url_.opaque_path, c, detail::in_c0_control_set);
          }
          break;

        case State::Query:
          if (c == '#' || c == kEof) {
            // The query is buffered and encoded only at its end. Special schemes use the special
            // set, which also encodes "'".
            std::string bytes = to_utf8(buffer);
            detail::append_percent_encoded(
                *url_.query, bytes,
                special() ? detail::in_special_query_set : detail::in_query_set);
            buffer.clear();
            if (c == '#') {
              url_.fragment = std::string();
              state = State::Fragment;
            }
          } else {
            buffer.push_back(c);
          }
          break;

        case State::Fragment:
          // Fragment text is encoded as it arrives; a later '#' stays literal because it is not in
          // the fragment set.
          if (c != kEof) append_encoded(*url_.fragment, c, detail::in_fragment_set);
          break;
      }
      // Done once a step has handled the end of the input without stepping back.
      if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }
    return std::move(url_);
  }

 private:
  char32_t at(std::ptrdiff_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= in_.size()) return kEof;
    return in_[static_cast<std::size_t>(i)];
  }

  bool special() const { return special_ != nullptr; }

  // `next` when `c` is a slash (a backslash too where `backslash_counts`);
  // otherwise the path, which reads `c` again.
  State slash_or_path(char32_t c, bool backslash_counts, State next) {
    if (c == '/' || (backslash_counts && c == '\\')) return next;
    --p_;
    return State::Path;
  }

  // The path buffer holds raw code points; segments are stored
  // percent-encoded with the path set (the standard encodes while it
  // appends, which gives the same text).
  static std::string encoded_segment(std::u32string_view buffer) {
    std::string out;
    for (char32_t c : buffer) append_encoded(out, c, detail::in_path_set);
    return out;
  }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 && is_windows_drive_letter(url_.path[0])) {
      return;
    }
    if (!url_.path.empty()) url_.path.pop_back();
  }

  std::u32string in_;
  std::ptrdiff_t p_ = 0;
  Url url_;
  // Null for non-special schemes. It is set once the scheme is known and decides backslash
  // handling, the empty-host rule, query encoding and default ports.
  const SpecialScheme* special_ = nullptr;
};

}  // namespace

// Computed from the scheme string each time, not from the parser's stored pointer.
bool Url::is_special() const { return find_special(scheme) != nullptr; }

std::string Url::pathname() const {
  // An opaque path is returned as stored. Otherwise each segment gets a leading '/', so an empty
  // path gives "".
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // Credentials are written when either one is non-empty, so an empty username with a password
    // gives ":p@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// The input is cleaned and decoded to code points before the state machine runs.
Result<Url> parse(std::string_view input) { return Parser(preprocess(input)).run(); }

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded; anything else is copied, so "%zz" and a
    // trailing "%4" stay as written.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // Using <= lets the text after the last '&' be handled. Empty pieces are skipped, so "a=1&&b"
  // gives ("a","1") and ("b","").
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(start, amp - start);
    start = amp + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // '+' becomes a space before decoding, so an encoded "%2B" still yields a literal '+'.
    for (char& ch : name)
      if (ch == '+') ch = ' ';
    for (char& ch : value)
      if (ch == '+') ch = ' ';
    pairs.emplace_back(utf8_lossy(percent_decode(name)), utf8_lossy(percent_decode(value)));
  }
  return pairs;
}

}  // namespace sayloom::url
