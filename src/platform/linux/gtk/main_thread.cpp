#include "platform/linux/gtk/main_thread.hpp"

#include <glib.h>

namespace sayloom::platform::gtk {

MainThread::MainThread() : main_id_(std::this_thread::get_id()) {}

Result<void> MainThread::post(std::function<void()> fn) {
  if (closed_.load()) return Error("the event loop is gone");
  auto* boxed = new std::function<void()>(std::move(fn));
  // Always queued (never run inline on the calling thread, which
  // g_main_context_invoke would do while no thread iterates the loop).
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return ok();
}

}  // namespace sayloom::platform::gtk
