#include "platform/linux/xdg/desktop_entry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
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

std::string set_default_application(std::string_view mimeapps, std::string_view mime,
                                    std::string_view desktop_id) {
  constexpr std::string_view kGroup = "[Default Applications]";
  std::vector<std::string> lines;
  {
    std::string all(mimeapps);
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::string wanted = fmt::format("{}={};", mime, desktop_id);
  auto is_group = [](const std::string& l) { return !l.empty() && l.front() == '['; };
  auto key_of = [](const std::string& l) {
    auto eq = l.find('=');
    std::string key = eq == std::string::npos ? l : l.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return key;
  };

  std::vector<std::string> out;
  bool in_group = false;
  bool group_seen = false;
  bool written = false;
  for (const auto& line : lines) {
    if (is_group(line)) {
      if (in_group && !written) {
        out.push_back(wanted);
        written = true;
      }
      in_group = line == kGroup;
      group_seen = group_seen || in_group;
      out.push_back(line);
      continue;
    }
    if (in_group && key_of(line) == mime) {
      if (!written) out.push_back(wanted);
      written = true;
      continue;  // drops the old value and any duplicate
    }
    out.push_back(line);
  }
  if (in_group && !written) {
    out.push_back(wanted);
    written = true;
  }
  if (!group_seen) {
    if (!out.empty() && !out.back().empty()) out.emplace_back();
    out.emplace_back(kGroup);
    out.push_back(wanted);
  }
  std::string text;
  for (const auto& l : out) {
    text += l;
    text += '\n';
  }
  return text;
}

}  // namespace sayloom::platform::xdg
