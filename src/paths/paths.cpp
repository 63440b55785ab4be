#include "paths/paths.hpp"

namespace sayloom::paths {

namespace fs = std::filesystem;

std::optional<fs::path> user_config_base(const platform::Environment& env) {
  // A relative $XDG_CONFIG_HOME is invalid by the XDG rules and ignored.
  if (const auto xdg = env.var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg);
  }
  if (const auto home = env.var("HOME"); home && !home->empty()) {
    return fs::path(*home) / ".config";
  }
  if (const auto home = env.account_home_dir(); home && !home->empty()) {
    return fs::path(*home) / ".config";
  }
  return std::nullopt;
}

fs::path config_dir(const platform::Environment& env, platform::Files& files) {
  const fs::path dir = user_config_base(env).value_or(fs::path(".")) / kAppDirName;
  // Ignored on purpose: the next operation on a file in it reports the failure.
  (void)files.create_directories(dir);
  return dir;
}

std::optional<fs::path> state_dir(const platform::Environment& env) {
  // A relative $XDG_STATE_HOME is invalid by the XDG rules and ignored.
  if (const auto xdg = env.var("XDG_STATE_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / kAppDirName;
  }
  std::optional<std::string> home = env.var("HOME");
  if (!home || home->empty()) home = env.account_home_dir();
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / ".local" / "state" / kAppDirName;
}

fs::path temp_dir(const platform::Environment& env) {
  if (const auto tmp = env.var("TMPDIR"); tmp && !tmp->empty()) return fs::path(*tmp);
  return fs::path("/tmp");
}

}  // namespace sayloom::paths
