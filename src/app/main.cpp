// The `sayloom` executable: the composition root. Owns the real platform
// facilities for the life of the process and hands them to run().
//
// Threads: main thread.
#include "app/assets/embedded_assets.hpp"
#include "hotkey/thread/hotkey_thread.hpp"  // hotkeys
#include "lib/run.hpp"
#include "paste/text_insertion.hpp"
#include "platform/linux/atspi/atspi_accessibility.hpp"
#include "platform/linux/atspi/a11y_switch.hpp"
#include "platform/linux/x11/x11_clipboard.hpp"
#include "platform/linux/x11/x11_foreground.hpp"
#include "platform/linux/x11/x11_keyboard.hpp"
#include "platform/linux/x11/x11_window_focus.hpp"
#include "selection/capture.hpp"
#include "selection/test_control.hpp"
#include "audio/recording/recording.hpp"
#include "platform/linux/gtk/gl_visuals_cache.hpp"
#include "platform/linux/gtk/gtk_shell.hpp"
#include "platform/linux/gtk/web_engine_loader.hpp"
#include "platform/linux/secret/secret_credentials.hpp"
#include "platform/linux/x11/x11_clipboard.hpp"
#include "platform/linux/x11/x11_foreground.hpp"
#include "platform/linux/x11/x11_keyboard.hpp"
#include "platform/linux/posix/posix_env.hpp"
#include "platform/linux/posix/posix_files.hpp"
#include "platform/linux/x11/x11_hotkey_manager.hpp"  // hotkeys
#include "platform/linux/x11/x11_key_state.hpp"       // hotkeys
#include "platform/linux/update/linux_updater.hpp"  // automatic update

#include <cstdio>
#include <span>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

// The web engine module's file, built into this executable (web_engine_image.S
// in the build folder).
extern "C" const unsigned char sayloom_web_engine_image[];
extern "C" const unsigned char sayloom_web_engine_image_end[];

namespace {

// Test builds only: the page script named by SAYLOOM_TEST_PAGE_SCRIPT, which
// the desktop tests use to drive pages through the bridge. Shipped builds
// are configured with -DSAYLOOM_TEST_HOOKS=OFF and never read it.
std::string test_page_script(const sayloom::platform::Environment& env) {
#if SAYLOOM_TEST_HOOKS
  auto path = env.var("SAYLOOM_TEST_PAGE_SCRIPT");
  if (!path || path->empty()) return {};
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
#else
  (void)env;
  return {};
#endif
}

// Test builds only: the control FIFO "control.fifo" beside the page script,
// when the test made one (selection/test_control.hpp).
std::string test_control_fifo(const sayloom::platform::Environment& env) {
#if SAYLOOM_TEST_HOOKS
  auto path = env.var("SAYLOOM_TEST_PAGE_SCRIPT");
  if (!path || path->empty()) return {};
  std::string fifo = (std::filesystem::path(*path).parent_path() / "control.fifo").string();
  struct stat info {};
  if (::stat(fifo.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return {};
  return fifo;
#else
  (void)env;
  return {};
#endif
}

// Test builds only: the update feed and key of the end-to-end update test
// (SAYLOOM_TEST_UPDATE_FEED, SAYLOOM_TEST_UPDATE_PUBKEY). Shipped builds use
// the built-in ones only.
void test_update_overrides(const sayloom::platform::Environment& env,
                           sayloom::platform::linux_update::LinuxUpdaterConfig& config) {
#if SAYLOOM_TEST_HOOKS
  if (auto feed = env.var("SAYLOOM_TEST_UPDATE_FEED"); feed && !feed->empty()) config.feed_url = *feed;
  if (auto key = env.var("SAYLOOM_TEST_UPDATE_PUBKEY"); key && !key->empty()) config.public_key = *key;
#else
  (void)env;
  (void)config;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (sayloom::platform::gtk::is_gl_visuals_probe()) return sayloom::platform::gtk::run_gl_visuals_probe();
  // The web process paints the pages' layers on the processor and only
  // composites them with GL (inherited when it starts; set while no other
  // thread runs, and never over the user's own choice): with the pages
  // composited (now only the overlays', platform/linux/gtk/webkit/webkit_view.cpp),
  // painting them with GL too cost about 85 MB more with all five windows
  // built, for pages this small.
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // The pages' scripts are small and run now and then: the interpreter is
  // fast enough, and the web process then keeps no JIT code or compiler
  // memory (about 5 MB with all five windows built).
  ::setenv("JSC_useJIT", "false", 0);
  // Owned here and never destroyed: detached threads may use them until the
  // process ends.
  auto* env = new sayloom::platform::PosixEnvironment();
  auto* files = new sayloom::platform::PosixFiles();

  sayloom::platform::gtk::GtkShellOptions options;
  options.argv.assign(argv, argv + argc);
  options.env = env;
  options.files = files;
  options.assets = [](std::string_view path) { return sayloom::assets::find(path); };
  options.test_script = test_page_script(*env);
  // So that a program without a window never loads GL.
  options.before_display_open = [] { sayloom::platform::gtk::cache_gl_visuals(); };
  options.web_engine = [] {
    return sayloom::platform::gtk::built_in_web_engine(
        std::span<const unsigned char>(sayloom_web_engine_image, sayloom_web_engine_image_end));
  };
  // automatic update: the feed and key of this build
  options.make_updater = [env](std::vector<std::string> args, std::function<void()> exit_clean_up)
      -> sayloom::Result<std::shared_ptr<sayloom::platform::Updater>> {
    auto config = sayloom::platform::linux_update::build_config(std::move(args), std::move(exit_clean_up));
    test_update_overrides(*env, config);
    return sayloom::platform::linux_update::make_updater(std::move(config));
  };
  auto* backend = new sayloom::platform::gtk::GtkShellBackend(std::move(options));

  auto* credentials = new sayloom::platform::linux_secret::SecretServiceCredentials();  // the sign-in token
  auto* services = new sayloom::lib::Services{*env, *files, credentials};
  // dictation paste and selection: the X11 desktop.
  auto* clipboard = new sayloom::platform::x11::X11Clipboard();
  auto* keyboard = new sayloom::platform::x11::X11Keyboard();
  auto* foreground = new sayloom::platform::x11::X11Foreground();
  auto* accessibility = new sayloom::platform::atspi::AtspiAccessibility(
      {.foreground_executable = [foreground] { return foreground->foreground_executable_path(); }});
  services->text_insertion = new sayloom::paste::TextInsertion(*clipboard, *keyboard, *foreground, *accessibility);
  services->window_focus = new sayloom::platform::x11::X11WindowFocus();
  // selection watcher: web browsers show their pages with this switch on.
  services->accessibility_switch = new sayloom::platform::atspi::DBusAccessibilitySwitch();
  // hotkeys: the hold watcher and the selection capture's modifier wait.
  auto* key_state = new sayloom::platform::x11::X11KeyState();
  services->key_state = key_state;
  auto hooks = sayloom::lib::default_setup_hooks();
  hooks.install_hotkey_thread = sayloom::hotkey::install_hotkey_thread_hook(
      {.make_manager = sayloom::platform::x11::X11HotkeyManager::factory(),
       .key_state = key_state,
       .tasks = {.toggle_recording = [](sayloom::platform::App* app) { return sayloom::recording::toggle_recording(app); },
                 .stop_on_hold_release =
                     [](sayloom::platform::App* app) { return sayloom::recording::stop_on_hold_release(app); },
                 .capture_selection = [](sayloom::platform::App* app) { return sayloom::selection::capture_selection(app); }}});
  if (std::string fifo = test_control_fifo(*env); !fifo.empty()) {
    hooks.selection_watcher = [watch = hooks.selection_watcher, fifo](sayloom::platform::App* app) {
      std::thread(sayloom::selection::serve_test_control, app, fifo).detach();
      watch(app);
    };
  }
  int code = sayloom::lib::run(*backend, *services, std::move(hooks));
  // Nothing is torn down: threads and tasks may still run; end here.
  std::fflush(nullptr);
  std::_Exit(code);
}
