// A private D-Bus connection to the accessibility (AT-SPI) bus and the few
// AT-SPI calls the focus probe needs, each bounded by a time-out.
//
// A private GDBus connection is used instead of libatspi: libatspi shares its
// bus connection with GTK's own accessibility bridge in this process and
// dispatches that connection from whichever thread calls it, which would run
// GTK code on a worker thread.
//
// Threads: one thread at a time (the AT-SPI thread); connect() iterates that
// thread's default GLib main context while it waits.
#pragma once

#include "core/error.hpp"
#include "platform/linux/atspi/role_map.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace sayloom::platform::atspi {

struct ObjectRef {
  std::string bus_name;
  std::string path;
  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

class A11yClient {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to $AT_SPI_BUS_ADDRESS, or to the address that org.a11y.Bus on
  // the session bus reports. Never starts a session bus of its own.
  static Result<std::unique_ptr<A11yClient>> connect(Clock::time_point deadline,
                                                     std::chrono::milliseconds call_timeout);
  ~A11yClient();
  A11yClient(const A11yClient&) = delete;
  A11yClient& operator=(const A11yClient&) = delete;

  bool is_closed() const;
  // Every later call ends by `deadline` at the latest.
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  static ObjectRef registry_root();

  Result<std::vector<ObjectRef>> children(const ObjectRef& object);
  Result<StateSet> states(const ObjectRef& object);
  Result<std::uint32_t> role(const ObjectRef& object);
  Result<std::vector<std::string>> interfaces(const ObjectRef& object);
  Result<std::int32_t> selection_count(const ObjectRef& object);
  Result<std::pair<std::int32_t, std::int32_t>> selection(const ObjectRef& object, std::int32_t n);
  Result<std::string> text(const ObjectRef& object, std::int32_t start, std::int32_t end);

 private:
  A11yClient(GDBusConnection* connection, std::chrono::milliseconds call_timeout);
  struct VariantDeleter {
    void operator()(GVariant* v) const;
  };
  using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;
  Result<VariantPtr> call(const ObjectRef& object, const char* interface, const char* method,
                          GVariant* parameters, const char* reply_type);

  GDBusConnection* connection_;
  std::chrono::milliseconds call_timeout_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// Interface names.
inline constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
inline constexpr const char* kTextInterface = "org.a11y.atspi.Text";
inline constexpr const char* kEditableTextInterface = "org.a11y.atspi.EditableText";

}  // namespace sayloom::platform::atspi
