// XDG desktop entries and mimeapps.list: the texts the autostart and
// deep-link facilities write.
//
// Threads: pure functions, any thread, no locks.
#pragma once

#include "core/error.hpp"

#include <string>
#include <string_view>

namespace sayloom::platform::xdg {

// One argument of an Exec key, quoted by the desktop-entry rules: inside
// double quotes '"', '`', '$' and '\' get a backslash, then the string-value
// escape doubles every backslash, and '%' becomes "%%". Control characters
// (a line feed would start a new key) are refused.
// Example: a"b -> "a\\"b" in the file.
// An argument of only letters, digits and "/._+-" is written unquoted.
Result<std::string> quote_exec_arg(std::string_view arg);

struct DesktopEntry {
  std::string name;
  std::string exec;       // the whole Exec value, already quoted
  std::string mime_type;  // "" for none, else "a;b;" form
  bool no_display = false;
  bool autostart = false;  // adds X-GNOME-Autostart-enabled=true
};
std::string desktop_entry_text(const DesktopEntry& entry);

// The mimeapps.list text with `mime` made to default to `desktop_id` in the
// [Default Applications] group; every other line is kept as it was.
std::string set_default_application(std::string_view mimeapps, std::string_view mime,
                                    std::string_view desktop_id);

}  // namespace sayloom::platform::xdg
