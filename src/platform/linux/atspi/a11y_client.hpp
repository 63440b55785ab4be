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
#include <map>
#include <memory>
#include <optional>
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
  // D-Bus method calls made so far on this connection (for the benchmark).
  std::uint64_t calls_made() const { return calls_made_; }

  static ObjectRef registry_root();

  Result<std::vector<ObjectRef>> children(const ObjectRef& object);
  // The child at `index`; none for the null object. Toolkits that embed
  // another process's tree (a web view's socket) may list no children but
  // still answer this for index 0.
  Result<std::optional<ObjectRef>> child_at(const ObjectRef& object, std::int32_t index);
  // Collection.GetMatches: the descendants of `object` in the FOCUSED state,
  // in document order (outermost first). Only the objects of the process
  // that owns `object`; an error when it offers no Collection.
  Result<std::vector<ObjectRef>> focused_descendants(const ObjectRef& object);
  // The application's toolkit name ("GTK", "Gecko", "Chromium", ...), asked
  // once per bus name; `app` is the application's root object.
  Result<std::string> toolkit_of(const ObjectRef& app);
  // The process id behind a bus name (asked of the bus once per name).
  Result<std::uint32_t> process_of(const std::string& bus_name);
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
  std::uint64_t calls_made_ = 0;
  std::map<std::string, std::uint32_t> processes_;
  std::map<std::string, std::string> toolkits_;
};

// Interface names.
inline constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
inline constexpr const char* kTextInterface = "org.a11y.atspi.Text";
inline constexpr const char* kEditableTextInterface = "org.a11y.atspi.EditableText";
inline constexpr const char* kCollectionInterface = "org.a11y.atspi.Collection";

}  // namespace sayloom::platform::atspi
