// The `sayloom` executable: the composition root. Owns the real platform
// facilities for the life of the process and hands them to run().
//
// Threads: main thread.
#include "app/assets/embedded_assets.hpp"
#include "lib/run.hpp"
#include "paste/text_insertion.hpp"
#include "platform/linux/atspi/atspi_accessibility.hpp"
#include "platform/linux/gtk/gtk_shell.hpp"
#include "platform/linux/secret/secret_credentials.hpp"
#include "platform/linux/x11/x11_clipboard.hpp"
#include "platform/linux/x11/x11_foreground.hpp"
#include "platform/linux/x11/x11_keyboard.hpp"
#include "platform/linux/posix/posix_env.hpp"
#include "platform/linux/posix/posix_files.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

}  // namespace

int main(int argc, char** argv) {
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
  auto* backend = new sayloom::platform::gtk::GtkShellBackend(std::move(options));

  auto* credentials = new sayloom::platform::linux_secret::SecretServiceCredentials();  // the sign-in token
  // Text insertion into the focused application (dictation paste).
  auto* text_insertion = new sayloom::paste::TextInsertion(
      *new sayloom::platform::x11::X11Clipboard(), *new sayloom::platform::x11::X11Keyboard(),
      *new sayloom::platform::x11::X11Foreground(), *new sayloom::platform::atspi::AtspiAccessibility());
  auto* services = new sayloom::lib::Services{*env, *files, credentials, text_insertion};
  int code = sayloom::lib::run(*backend, *services, sayloom::lib::default_setup_hooks());
  // Nothing is torn down: threads and tasks may still run; end here.
  std::fflush(nullptr);
  std::_Exit(code);
}
