// The autostart and deep-link facilities over XDG files.
//
// - Autostart: <config home>/autostart/<identifier>.desktop; enabled means
//   the file is present; enable writes it, disable removes it.
// - Deep link: <data home>/applications/<identifier>.desktop declares
//   x-scheme-handler/<scheme> for each scheme, and <config home>/mimeapps.list
//   makes it the default handler of each scheme.
// <config home> is $XDG_CONFIG_HOME or ~/.config, <data home> $XDG_DATA_HOME
// or ~/.local/share (only absolute values count).
//
// These files may be the user's own (mimeapps.list always is; dotfiles are
// often kept in a repository and linked into place), so a file is written
// only when its content would change, a symbolic link is written through
// to the file it leads to (the link stays), and that file is replaced
// atomically with its mode kept. mimeapps.list keeps every byte outside the
// program's own lines.
//
// Threads: any thread; each call runs a few blocking file operations through
// the given `Files`; no locks of their own.
#pragma once

#include "platform/autostart.hpp"
#include "platform/deep_link.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sayloom::platform::xdg {

std::optional<std::filesystem::path> config_home(const Environment& env);
std::optional<std::filesystem::path> data_home(const Environment& env);

struct Identity {
  std::string identifier;    // "com.kemro.quiblet": the desktop-entry file stem
  std::string product_name;  // Name= of the entries
  std::filesystem::path exe_path;  // the program the entries start
};

// Replaces the file at `path` with `text` unless it holds exactly that text
// already (a file that cannot be read counts as different). A symbolic link
// (or a chain of them) is written through: the file at its end is replaced
// atomically, in its own folder, keeping its mode; missing folders on the
// way are created.
Result<void> write_file_if_changed(Files& files, const std::filesystem::path& path, std::string_view text);
// The same without the comparison.
Result<void> replace_file(Files& files, const std::filesystem::path& path, std::string_view text);

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(const Environment& env, Files& files, Identity identity);
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  Result<std::filesystem::path> entry_path() const;

 private:
  const Environment& env_;
  Files& files_;
  Identity identity_;
};

class XdgDeepLink final : public DeepLink {
 public:
  XdgDeepLink(const Environment& env, Files& files, Identity identity, std::vector<std::string> schemes);
  std::vector<std::string> schemes() const override { return schemes_; }
  Result<void> register_all() override;

 private:
  const Environment& env_;
  Files& files_;
  Identity identity_;
  std::vector<std::string> schemes_;
};

}  // namespace sayloom::platform::xdg
