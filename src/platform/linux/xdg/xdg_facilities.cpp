/*
 * Resolves the XDG config and data folders and keeps two kinds of desktop-entry file there: the
 * autostart entry, and the scheme-handler entry with its mimeapps.list defaults. xdg_dir and
 * require turn the environment into a base folder or an error, and each public operation resolves
 * its folders before it touches any file. Writes go through write_file_if_changed or replace_file,
 * which follow a symbolic link to its target, create the target's folders and write atomically
 * through the given Files. read_if_present splits a read into text, absent or failure, so a
 * missing file is an ordinary case.
 */
#include "platform/linux/xdg/xdg_facilities.hpp"

#include "platform/linux/xdg/desktop_entry.hpp"

#include <fmt/format.h>

namespace sayloom::platform::xdg {
namespace {

// Only an absolute value of the variable counts; otherwise the folder is home_relative under
// $HOME, or under the account's home folder when $HOME is unset or empty. Example:
// XDG_CONFIG_HOME="cfg" and HOME="/home/u" give /home/u/.config.
std::optional<std::filesystem::path> xdg_dir(const Environment& env, std::string_view var,
                                             std::string_view home_relative) {
  if (auto v = env.var(var); v && !v->empty() && v->front() == '/') return std::filesystem::path(*v);
  auto home = env.var("HOME");
  if (!home || home->empty()) home = env.account_home_dir();
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / home_relative;
}

Result<std::filesystem::path> require(std::optional<std::filesystem::path> dir, std::string_view what) {
  if (!dir) return Error::format("no {} folder (neither $XDG_{}_HOME nor $HOME is set)", what,
                                 what == "config" ? "CONFIG" : "DATA");
  return *dir;
}

// The text of a file the program writes, or nullopt when there is none yet.
Result<std::optional<std::string>> read_if_present(Files& files, const std::filesystem::path& path) {
  auto read = files.read_all(path);
  if (read.ok()) return std::optional<std::string>(std::move(*read));
  if (read.error().is_not_found()) return std::optional<std::string>();
  return std::move(read).error();
}

}  // namespace

Result<void> write_file_if_changed(Files& files, const std::filesystem::path& path, std::string_view text) {
  // A file that cannot be read is written anew, as a missing one is.
  auto current = read_if_present(files, path);
  // An error from read_if_present is not returned here; only a successful read with identical text
  // skips the write.
  if (current.ok() && *current && **current == text) return ok();
  return replace_file(files, path, text);
}

Result<void> replace_file(Files& files, const std::filesystem::path& path, std::string_view text) {
  // The write goes to the end of the link, so the link itself stays in place; a failed resolution
  // stops before any folder is created.
  auto target = files.link_target(path);
  if (!target.ok()) return std::move(target).error().context(fmt::format("follow the link {}", path.string()));
  // The path goes into the error: a refusal (an immutable file, a folder
  // without write access) is otherwise only "Operation not permitted".
  if (auto r = files.create_directories(target->parent_path()); !r.ok())
    return std::move(r).context(fmt::format("create {}", target->parent_path().string()));
  return files.write_atomic(*target, text).context(fmt::format("write {}", target->string()));
}

std::optional<std::filesystem::path> config_home(const Environment& env) {
  return xdg_dir(env, "XDG_CONFIG_HOME", ".config");
}
std::optional<std::filesystem::path> data_home(const Environment& env) {
  return xdg_dir(env, "XDG_DATA_HOME", ".local/share");
}

XdgAutostart::XdgAutostart(const Environment& env, Files& files, Identity identity)
    : env_(env), files_(files), identity_(std::move(identity)) {}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
  auto base = require(config_home(env_), "config");
  if (!base.ok()) return std::move(base).error();
  return *base / "autostart" / (identity_.identifier + ".desktop");
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path.ok()) return std::move(path).error();
  // Presence alone counts as enabled; the content is not checked, so any file of that name counts.
  return files_.exists(*path);
}

Result<void> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path.ok()) return std::move(path).error();
  auto exec = quote_exec_arg(identity_.exe_path.string());
  if (!exec.ok()) return std::move(exec).error();
  DesktopEntry entry{identity_.product_name, *exec, "", false, true};
  return write_file_if_changed(files_, *path, desktop_entry_text(entry));
}

Result<void> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path.ok()) return std::move(path).error();
  auto r = files_.remove(*path);
  // An entry that is already gone counts as success, so disable can be repeated; other failures
  // are returned.
  if (!r.ok() && r.error().is_not_found()) return ok();
  return r;
}

XdgDeepLink::XdgDeepLink(const Environment& env, Files& files, Identity identity,
                         std::vector<std::string> schemes)
    : env_(env), files_(files), identity_(std::move(identity)), schemes_(std::move(schemes)) {}

// Both folders and the Exec value are resolved before any write, so a missing config home fails
// without a half-done registration.
Result<void> XdgDeepLink::register_all() {
  auto data = require(data_home(env_), "data");
  if (!data.ok()) return std::move(data).error();
  auto config = require(config_home(env_), "config");
  if (!config.ok()) return std::move(config).error();
  auto exec = quote_exec_arg(identity_.exe_path.string());
  if (!exec.ok()) return std::move(exec).error();

  std::string desktop_id = identity_.identifier + ".desktop";
  std::string mime_types;
  // Each scheme adds one type with a trailing semicolon: schemes {"a","b"} give
  // "x-scheme-handler/a;x-scheme-handler/b;".
  for (const auto& scheme : schemes_) mime_types += fmt::format("x-scheme-handler/{};", scheme);
  DesktopEntry entry{identity_.product_name, *exec + " %u", mime_types, true, false};

  auto entry_path = *data / "applications" / desktop_id;
  if (auto r = write_file_if_changed(files_, entry_path, desktop_entry_text(entry)); !r.ok()) return r;

  // Make it the default handler; a missing mimeapps.list starts empty. The
  // file is the user's: it is written only when the program's lines are
  // missing or name another program, and then only those lines change.
  auto list_path = *config / "mimeapps.list";
  auto current = read_if_present(files_, list_path);
  // Unlike write_file_if_changed, a read failure stops here, because rewriting from an empty list
  // would drop the user's own lines.
  if (!current.ok()) return std::move(current).error().context("read mimeapps.list");
  std::string list = current->value_or(std::string());
  for (const auto& scheme : schemes_) {
    list = set_default_application(list, "x-scheme-handler/" + scheme, desktop_id);
  }
  // Compares with the file as read; an absent file never matches, so it is created.
  if (*current && **current == list) return ok();
  return replace_file(files_, list_path, list);
}

}  // namespace sayloom::platform::xdg
