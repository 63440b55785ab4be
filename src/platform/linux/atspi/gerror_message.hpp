// The message of a GLib error, taking ownership of (and freeing) the error.
// Threads: any; no locks.
#pragma once

#include <glib.h>

#include <string>

namespace sayloom::platform::atspi {

inline std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

}  // namespace sayloom::platform::atspi
