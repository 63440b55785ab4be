#include "lib/run.hpp"

#include "audio/recording/quit.hpp"
#include "lib/commands.hpp"
#include "lib/exit_policy.hpp"
#include "selection/accessibility_switch_keeper.hpp"
#include "lib/identity.hpp"
#include "lib/second_instance.hpp"
#include "core/debug.hpp"
#include "log/logger.hpp"

#include <pthread.h>

#include <cstdio>

namespace sayloom::lib {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

int abort_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return 101;
}

}  // namespace

platform::AppContext generate_context() {
  return platform::AppContext{std::string(kIdentifier), std::string(kProductName), std::string(kVersion),
                              {std::string(kDeepLinkScheme)}};
}

std::optional<platform::AppContext> build_context_on_large_stack() {
  struct Job {
    platform::AppContext context;
  } job;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        static_cast<Job*>(data)->context = generate_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return job.context;
}

platform::ShellConfig make_shell_config(Services& services, SetupHooks hooks) {
  using platform::Plugin;
  platform::ShellConfig config;
  config.plugins = {
      {Plugin::SingleInstance, on_second_instance, true},
      {Plugin::DeepLink, {}, true},
      {Plugin::Updater, {}, true},
      {Plugin::Notification, {}, true},
      {Plugin::Opener, {}, true},  // external links in pages open in the browser
      {Plugin::ClipboardManager, {}, true},
      {Plugin::Autostart, {}, true},
  };
  config.invoke_handler = make_invoke_handler(services);
  config.setup = [&services, hooks = std::move(hooks)](platform::App& app) {
    return setup_app(app, services, hooks);
  };
  return config;
}

int run(platform::ShellBackend& backend, Services& services, SetupHooks hooks) {
  log::init_logging(services.env, services.files);
  platform::ShellConfig config = make_shell_config(services, std::move(hooks));
  auto context = build_context_on_large_stack();
  if (!context) return abort_start("unable to create thread with 8MiB stack");
  auto built = backend.build(std::move(*context), std::move(config));
  if (!built.ok()) return abort_start(fmt::format("error while building Sayloom: {}", dbg(built.error())));
  if (auto* handed = std::get_if<platform::ShellBackend::HandedOver>(&*built)) return handed->exit_code;
  auto app = std::get<std::shared_ptr<platform::App>>(*built);
  const int code = backend.run(*app, on_run_event);
  // The desktop's accessibility switch goes back off if this program turned
  // it on for the selection watcher.
  selection::on_quit(*app);
  // Every recording's file is accounted for: the one in progress is
  // finalised and kept (or discarded when too short), jobs without their
  // transcript are dropped with their file kept (at most 3 s).
  recording::on_quit(*app);
  // Nothing is torn down at exit: the hotkey thread, the selection watcher,
  // hold watchers, recorders and runtime tasks may still be using the
  // application, so it stays alive until the caller ends the process.
  static std::shared_ptr<platform::App> kept_until_exit;
  kept_until_exit = std::move(app);
  return code;
}

}  // namespace sayloom::lib
