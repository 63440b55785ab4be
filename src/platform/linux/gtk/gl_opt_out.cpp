/*
 * Sets GDK_GL=disable only when it is unset, and records whether this process did so. The restore
 * functions then remove the variable from children's environments only in that case.
 */
#include "platform/linux/gtk/gl_opt_out.hpp"

#include <atomic>
#include <cstdlib>

namespace sayloom::platform::gtk {
namespace {

constexpr const char* kVariable = "GDK_GL";
std::atomic<bool> set_by_us{false};

}  // namespace

void opt_out_of_gl() {
  if (std::getenv(kVariable) != nullptr) return;  // the user's choice stands
  if (::setenv(kVariable, "disable", 0) == 0) set_by_us = true;
}

void restore_gl_setting(GAppLaunchContext* context) {
  if (set_by_us && context != nullptr) g_app_launch_context_unsetenv(context, kVariable);
}

char** restore_gl_setting(char** environ_list) {
  if (!set_by_us) return environ_list;
  return g_environ_unsetenv(environ_list, kVariable);
}

}  // namespace sayloom::platform::gtk
