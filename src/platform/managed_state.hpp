// Managed state: one value per type, registered once with the application
// and looked up by type from commands, tasks and threads.
//
// Threads: any thread. One internal mutex guards the table; it is held only
// while the table is read or changed, never while a value is used.
// Registered values live until the process ends (the table never drops one).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace sayloom::platform {

// The readable name of a type for the "state() called before manage()"
// message; specialise or overload `managed_type_name` for a nicer name.
std::string demangled_type_name(const std::type_info& type);

class ManagedState {
 public:
  // Registers `value` for T. A second registration of the same type is
  // ignored (the first value stays); returns whether this one was taken.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The registered value, or null.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The registered value. Looking a type up before it was registered is a
  // programming error: the process stops with
  // "state() called before manage() for <type>".
  template <class T>
  T& get() const {
    auto value = try_get<T>();
    if (!value) abort_unmanaged(demangled_type_name(typeid(T)));
    return *value;  // the table keeps the value alive for the process
  }

 private:
  [[noreturn]] static void abort_unmanaged(const std::string& type_name);

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace sayloom::platform
