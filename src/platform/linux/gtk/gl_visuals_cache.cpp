#include "platform/linux/gtk/gl_visuals_cache.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace sayloom::platform::gtk {
namespace {

constexpr const char* kProbeVariable = "SAYLOOM_GL_VISUALS_PROBE";
constexpr int kProbeLimitMs = 5000;

// True when the display's root window holds GDK's cached visual choice.
bool visuals_cached(Display* display) {
  Atom property = XInternAtom(display, "GDK_VISUALS", True);
  if (property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 2, False, XA_INTEGER, &type,
                                  &format, &items, &rest, &data);
  if (data != nullptr) XFree(data);
  return status == Success && type == XA_INTEGER && items == 2;
}

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

}  // namespace

bool is_gl_visuals_probe() {
  const char* value = std::getenv(kProbeVariable);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

int run_gl_visuals_probe() {
  // Opening the display is the whole job: GDK saves its choice on the root
  // window as it sets the display up.
  return gdk_init_check(nullptr, nullptr) ? 0 : 1;
}

void cache_gl_visuals() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;  // GTK reports the missing display itself
  const bool cached = visuals_cached(display);
  XCloseDisplay(display);
  if (cached) return;

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, kProbeVariable, std::strlen(kProbeVariable)) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back(std::string(kProbeVariable) + "=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char name[] = "sayloom-gl-visuals-probe";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) return;
  // Polled, so a probe that hangs (a broken driver) costs the start-up a
  // few seconds at most; GDK then simply picks its visuals itself.
  for (int waited = 0; waited < kProbeLimitMs; waited += 10) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    sleep_ms(10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace sayloom::platform::gtk
