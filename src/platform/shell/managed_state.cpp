/*
 * Turns a type into a readable name, and stops the process when state is looked up for an
 * unregistered type.
 */
#include "platform/managed_state.hpp"

#include "log/log.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace sayloom::platform {

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // A failed demangle falls back to the raw mangled name.
  std::string out = (status == 0 && name != nullptr) ? name : type.name();
  std::free(name);  // NOLINT: allocated by the demangler with malloc
  return out;
}

void ManagedState::abort_unmanaged(const std::string& type_name) {
  log::error(log::kLib, "state() called before manage() for {}", type_name);
  std::fprintf(stderr, "state() called before manage() for %s\n", type_name.c_str());
  std::abort();
}

}  // namespace sayloom::platform
