#include "platform/linux/xdg/desktop_entry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace sayloom::platform::xdg {

namespace {

// Characters that never need quoting in an Exec argument.
bool plain_exec_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-' || c == '+';
}

}  // namespace

Result<std::string> quote_exec_arg(std::string_view arg) {
  // xdg-open of xdg-utils 1.1.3 (Debian 12) cannot start a quoted program
  // path, so an argument that needs no quoting is written as it is.
  if (!arg.empty() && std::all_of(arg.begin(), arg.end(), plain_exec_char)) return std::string(arg);
  std::string out = "\"";
  for (char c : arg) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return Error("program path holds a control character");
    switch (c) {
      // Each backslash of the quoting level is written twice (string escape).
      case '"': out += "\\\\\""; break;
      case '`': out += "\\\\`"; break;
      case '$': out += "\\\\$"; break;
      case '\\': out += "\\\\\\\\"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += "\"";
  return out;
}

std::string desktop_entry_text(const DesktopEntry& entry) {
  std::string out = "[Desktop Entry]\nType=Application\n";
  out += fmt::format("Name={}\nExec={}\nTerminal=false\n", entry.name, entry.exec);
  if (!entry.mime_type.empty()) out += fmt::format("MimeType={}\n", entry.mime_type);
  if (entry.no_display) out += "NoDisplay=true\n";
  if (entry.autostart) out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

namespace {

// One line of a key file with its own line end ("\n", "\r\n" or none at the
// very end), so that lines the program does not change are copied as bytes.
struct Line {
  std::string_view text;  // without the line end
  std::string_view end;
};

std::vector<Line> split_lines(std::string_view all) {
  std::vector<Line> out;
  while (!all.empty()) {
    std::size_t nl = all.find('\n');
    std::size_t stop = nl == std::string_view::npos ? all.size() : nl + 1;
    std::string_view whole = all.substr(0, stop);
    std::size_t text_size = whole.size();
    if (text_size > 0 && whole[text_size - 1] == '\n') --text_size;
    if (text_size > 0 && whole[text_size - 1] == '\r') --text_size;
    out.push_back({whole.substr(0, text_size), whole.substr(text_size)});
    all.remove_prefix(stop);
  }
  return out;
}

// The line end most lines of the file use ("\n" for a file without any),
// for the lines the program adds: a CRLF file stays CRLF.
std::string_view usual_line_end(const std::vector<Line>& lines) {
  std::size_t crlf = 0;
  std::size_t lf = 0;
  for (const auto& line : lines) {
    if (line.end == "\r\n") ++crlf;
    if (line.end == "\n") ++lf;
  }
  return crlf > lf ? "\r\n" : "\n";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_group_line(std::string_view text) {
  text = trim(text);
  return !text.empty() && text.front() == '[';
}

bool is_blank_or_comment(std::string_view text) {
  text = trim(text);
  return text.empty() || text.front() == '#';
}

// The key of a "key=value" line, or nullopt for any other line.
std::optional<std::string_view> key_of(std::string_view text) {
  if (is_blank_or_comment(text) || is_group_line(text)) return std::nullopt;
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim(text.substr(0, eq));
}

// True when the line's list of applications starts with `desktop_id`: that
// application is already the default.
bool names_first(std::string_view text, std::string_view desktop_id) {
  std::string_view value = trim(text.substr(text.find('=') + 1));
  return trim(value.substr(0, value.find(';'))) == desktop_id;
}

}  // namespace

std::string set_default_application(std::string_view mimeapps, std::string_view mime,
                                    std::string_view desktop_id) {
  constexpr std::string_view kGroup = "[Default Applications]";
  const std::vector<Line> lines = split_lines(mimeapps);
  const std::string wanted = fmt::format("{}={};", mime, desktop_id);

  // Where the key stands in the group (the group may occur more than once;
  // readers merge them), and where the group's last entry is.
  std::vector<std::size_t> matches;
  std::optional<std::size_t> group_end;  // index after the first group's last non-blank line
  bool in_group = false;
  bool first_group_done = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = lines[i].text;
    if (is_group_line(text)) {
      if (in_group) first_group_done = true;
      in_group = trim(text) == kGroup;
      if (in_group && !first_group_done) group_end = i + 1;
      continue;
    }
    if (!in_group) continue;
    if (!first_group_done && !trim(text).empty()) group_end = i + 1;
    if (auto key = key_of(text); key && *key == mime) matches.push_back(i);
  }
  if (!matches.empty() &&
      std::all_of(matches.begin(), matches.end(),
                  [&](std::size_t i) { return names_first(lines[i].text, desktop_id); })) {
    return std::string(mimeapps);  // already the default: not a byte changes
  }

  const std::string_view eol = usual_line_end(lines);
  std::string out;
  out.reserve(mimeapps.size() + wanted.size() + kGroup.size() + 3 * eol.size());
  // A line put after the last line of a file without a final line end first
  // gives that line one.
  auto ensure_line_end = [&out, eol] {
    if (!out.empty() && out.back() != '\n') out += eol;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!matches.empty() && i == matches.front()) {
      out += wanted;
      out += lines[i].end;  // the old value's place and line end
    } else if (std::find(matches.begin(), matches.end(), i) == matches.end()) {
      out += lines[i].text;
      out += lines[i].end;
    }
    // A further line of the same key is dropped: readers would take it.
    if (matches.empty() && group_end && i + 1 == *group_end) {
      ensure_line_end();
      out += wanted;
      out += eol;
    }
  }
  if (matches.empty() && !group_end) {
    ensure_line_end();
    if (!lines.empty() && !trim(lines.back().text).empty()) out += eol;
    out += kGroup;
    out += eol;
    out += wanted;
    out += eol;
  }
  return out;
}

}  // namespace sayloom::platform::xdg
