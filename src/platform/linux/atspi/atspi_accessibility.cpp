/*
 * Answers focused_element queries by handing each one to a single worker thread, started on first
 * use, which owns the A11yClient and its own GLib main context, so all AT-SPI traffic stays on
 * that thread. The caller waits on a promise for at most query_timeout plus 500 ms. The worker
 * reconnects when it has no client or the client is closed, sets the query deadline, finds the
 * focused object, and fills a FocusedElement from its role, states and interfaces, adding the
 * first selected text when asked.
 */
#include "platform/linux/atspi/atspi_accessibility.hpp"

#include "platform/linux/atspi/a11y_client.hpp"
#include "platform/linux/atspi/focus_search.hpp"
#include "platform/linux/atspi/role_map.hpp"
#include "platform/linux/atspi/step_names.hpp"

#include <pthread.h>
#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>

namespace sayloom::platform::atspi {
namespace {

using Clock = A11yClient::Clock;

bool has_interface(const std::vector<std::string>& interfaces, const char* name) {
  return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
}

// No selection gives an empty optional rather than an error, and only selection 0 is read.
Result<std::optional<std::string>> first_selection_text(A11yClient& client,
                                                        const ObjectRef& object) {
  auto count = client.selection_count(object);
  if (!count) return std::move(count).error();
  if (*count < 1) return std::optional<std::string>{};
  auto range = client.selection(object, 0);
  if (!range) return std::move(range).error();
  auto text = client.text(object, range->first, range->second);
  if (!text) return std::move(text).error();
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace

// The AT-SPI thread: runs queued jobs one after another with its own GLib
// main context as the thread default.
class AtspiAccessibility::Thread {
 public:
  explicit Thread(Options options) : options_(options), worker_([this] { run(); }) {}

  ~Thread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  // The job holds the promise by shared_ptr, so a caller that stops waiting can return while the
  // worker still sets the value later. The extra 500 ms lets the worker's own deadline error
  // normally arrive first.
  Result<FocusedElement> query(bool with_selection) {
    auto promise = std::make_shared<std::promise<Result<FocusedElement>>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(
          [this, promise, with_selection] { promise->set_value(focused_element(with_selection)); });
    }
    wake_.notify_all();
    const auto bound = options_.query_timeout + std::chrono::milliseconds(500);
    if (future.wait_for(bound) != std::future_status::ready) {
      return Error::format("no answer within {} ms", bound.count())
          .context(std::string(kStepFindFocused));
    }
    return future.get();
  }

 private:
  void run() {
    // pthread names are limited to 15 characters, and "atspi" fits.
    pthread_setname_np(pthread_self(), "atspi");  // named for profilers and /proc
    GMainContext* context = g_main_context_new();
    // Pushing this context makes open_bus iterate it, so connect callbacks run here and not on the
    // main thread's context.
    g_main_context_push_thread_default(context);
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        // Stopping takes priority over queued jobs: any left in the queue are dropped without
        // running.
        if (stop_) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    // The client goes first. Then non-blocking iterations run until nothing is pending, so
    // callbacks still queued, such as those of abandoned connects, run before the context is
    // released.
    client_.reset();
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  Result<FocusedElement> focused_element(bool with_selection) {
    const auto deadline = Clock::now() + options_.query_timeout;
    // A closed connection is dropped, so the next lines connect again within this query's
    // deadline.
    if (client_ && client_->is_closed()) client_.reset();
    if (!client_) {
      auto connected = A11yClient::connect(deadline, options_.call_timeout);
      if (!connected) return std::move(connected).error().context(std::string(kStepConnect));
      client_ = std::move(connected).value();
    }
    client_->set_deadline(deadline);

    auto focused = find_focused(*client_, options_.foreground_executable);
    if (!focused) return std::move(focused).error().context(std::string(kStepFindFocused));

    FocusedElement element;
    // A failed states, role or interfaces call does not fail the query; the fields concerned keep
    // their defaults.
    auto states = client_->states(*focused);
    auto role = client_->role(*focused);
    if (role) element.control_type = control_type_for_role(*role, states.value_or(StateSet()));
    element.terminal = role && is_terminal_role(*role);
    auto interfaces = client_->interfaces(*focused);
    if (interfaces) {
      element.has_value_pattern = has_interface(*interfaces, kEditableTextInterface);
      element.has_text_pattern = has_interface(*interfaces, kTextInterface);
    }
    // value_read_only is set only for editable text with known states, while takes_text needs only
    // the states.
    if (element.has_value_pattern && states) element.value_read_only = value_read_only(*states);
    if (states) element.takes_text = !value_read_only(*states);
    if (element.has_text_pattern && with_selection) {
      element.first_selection = first_selection_text(*client_, *focused);
    }
    return element;
  }

  Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::unique_ptr<A11yClient> client_;  // AT-SPI thread only
  std::thread worker_;
};

AtspiAccessibility::AtspiAccessibility() : AtspiAccessibility(Options{}) {}
AtspiAccessibility::AtspiAccessibility(Options options) : options_(options) {}
AtspiAccessibility::~AtspiAccessibility() = default;

std::shared_ptr<AtspiAccessibility::Thread> AtspiAccessibility::thread() {
  std::lock_guard lock(mutex_);
  // The Thread is created once, under the mutex. Each caller gets its own reference, so the thread
  // stays alive while a query is running.
  if (!thread_) thread_ = std::make_shared<Thread>(options_);
  return thread_;
}

Result<FocusedElement> AtspiAccessibility::focused_element(bool with_selection) {
  return thread()->query(with_selection);
}

}  // namespace sayloom::platform::atspi
