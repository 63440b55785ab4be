/*
 * Gives X11Clipboard its public calls by posting jobs to one ClipboardThread and waiting a bounded
 * time for each answer. worker() starts that thread lazily under start_mutex_ and keeps it in a
 * shared Worker, and every public method first goes through it. Worker::call wraps a job so that
 * the clipboard thread fills a promise, and the caller waits on the matching future. A caller gets
 * nullopt, an error or a fallback value when the thread is gone, refuses the post or does not
 * answer in time. Each bound is the thread's own time-out plus a margin.
 */
#include "platform/linux/x11/x11_clipboard.hpp"

#include "platform/linux/x11/clipboard_thread.hpp"
#include "platform/linux/x11/step_names.hpp"

#include <fmt/format.h>

#include <future>

namespace sayloom::platform::x11 {

class X11Clipboard::Worker {
 public:
  explicit Worker(std::unique_ptr<ClipboardThread> thread) : thread_(std::move(thread)) {}

  // Runs `job` on the clipboard thread and waits at most `bound` for it.
  template <typename T, typename Job>
  std::optional<T> call(Job job, std::chrono::milliseconds bound) {
    // The promise lives in a shared_ptr for two reasons: std::function needs a copyable callable,
    // and the job may still run after a timed-out caller has returned.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    ClipboardThread* thread = thread_.get();
    // post returns false when the thread no longer takes jobs; the job is then never run and the
    // caller gets nullopt at once.
    if (!thread_->post([promise, thread, job = std::move(job)]() mutable {
          promise->set_value(job(*thread));
        })) {
      return std::nullopt;
    }
    // A job that answers after `bound` still sets the promise; its result is simply dropped with
    // the last reference to it.
    if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
    try {
      // If the job is destroyed without running, the promise is broken, which makes the future
      // ready, so get throws here instead of blocking.
      return future.get();
    } catch (const std::future_error&) {  // the thread ended before running the job
      return std::nullopt;
    }
  }

 private:
  std::unique_ptr<ClipboardThread> thread_;
};

X11Clipboard::X11Clipboard() : X11Clipboard(Options{}) {}
X11Clipboard::X11Clipboard(Options options) : options_(options) {}
X11Clipboard::~X11Clipboard() = default;

Result<std::shared_ptr<X11Clipboard::Worker>> X11Clipboard::worker() {
  std::lock_guard lock(start_mutex_);
  // A failed start leaves worker_ null, so the next call tries to open the display again.
  if (worker_) return worker_;
  auto display = open_display();
  if (!display) return std::move(display).error().context(std::string(kStepOpenDisplay));
  auto thread = ClipboardThread::start(
      std::move(display).value(),
      {options_.answer_timeout, options_.chunk_timeout, options_.read_timeout});
  if (!thread) return std::move(thread).error().context(std::string(kStepClipboardThread));
  worker_ = std::make_shared<Worker>(std::move(thread).value());
  return worker_;
}

Result<void> X11Clipboard::write_text(std::string_view text) {
  return own(Which::kClipboard, text);
}

std::optional<std::string> X11Clipboard::read_text() {
  return read(Which::kClipboard);
}

void X11Clipboard::clear() {
  auto w = worker();
  if (!w) return;
  // With the default 500 ms answer time-out this is 2 × 500 + 1000 = 2000 ms.
  const auto bound = 2 * options_.answer_timeout + std::chrono::milliseconds(1000);
  (void)(*w)->call<bool>(
      [](ClipboardThread& t) {
        // Passing a null text makes the thread own CLIPBOARD with no text; only success or failure
        // reaches the caller, and here even that is dropped.
        return t.own_text(ClipboardThread::Selection::kClipboard, nullptr).ok();
      },
      bound);
}

Result<void> X11Clipboard::write_primary_text(std::string_view text) {
  return own(Which::kPrimary, text);
}

std::optional<std::string> X11Clipboard::read_primary_text() {
  return read(Which::kPrimary);
}

void X11Clipboard::clear_primary() {
  auto w = worker();
  if (!w) return;
  const auto bound = 2 * options_.answer_timeout + std::chrono::milliseconds(1000);
  (void)(*w)->call<bool>(
      [](ClipboardThread& t) {
        // PRIMARY is cleared by giving it up, not by owning it empty as clear() does for
        // CLIPBOARD.
        t.disown(ClipboardThread::Selection::kPrimary);
        return true;
      },
      bound);
}

bool X11Clipboard::wait_primary_taken(std::chrono::milliseconds bound) {
  auto w = worker();
  if (!w) return false;
  // The deadline is set before posting, so the time a job waits in the queue counts against
  // `bound`; the extra second of the call bound covers the job's own return.
  const auto deadline = ClipboardThread::Clock::now() + bound;
  auto taken = (*w)->call<bool>(
      [deadline](ClipboardThread& t) { return t.wait_taken(ClipboardThread::Selection::kPrimary, deadline); },
      bound + std::chrono::milliseconds(1000));
  return taken.value_or(false);
}

bool X11Clipboard::text_taken() {
  auto w = worker();
  // With no thread, true is returned, so a caller polling text_taken does not keep waiting.
  if (!w) return true;
  auto taken = (*w)->call<bool>(
      [](ClipboardThread& t) { return t.taken_or_gone(ClipboardThread::Selection::kClipboard); },
      options_.answer_timeout + std::chrono::milliseconds(1000));
  // No answer in time also counts as taken.
  return taken.value_or(true);
}

namespace {

ClipboardThread::Selection selection_of(bool primary) {
  return primary ? ClipboardThread::Selection::kPrimary : ClipboardThread::Selection::kClipboard;
}

}  // namespace

Result<void> X11Clipboard::own(Which which, std::string_view text) {
  const auto selection = selection_of(which == Which::kPrimary);
  auto w = worker();
  if (!w) return std::move(w).error();
  // Taking the selection needs one server-time round trip (bounded by the
  // answer time-out) and a sync.
  const auto bound = 2 * options_.answer_timeout + std::chrono::milliseconds(1000);
  // The text is copied once into an immutable shared string, which the clipboard thread can keep
  // serving after this call returns.
  auto shared = std::make_shared<const std::string>(text);
  auto result = (*w)->call<Result<void>>(
      [selection, shared](ClipboardThread& t) { return t.own_text(selection, shared); }, bound);
  // An empty result here means only that the thread did not answer; an error from own_text itself
  // comes back through *result.
  if (!result) {
    return Error::format("no answer within {} ms", bound.count())
        .context(std::string(kStepClipboardThread));
  }
  return std::move(*result);
}

std::optional<std::string> X11Clipboard::read(Which which) {
  const auto selection = selection_of(which == Which::kPrimary);
  auto w = worker();
  if (!w) return std::nullopt;
  // With the default 5000 ms read time-out the caller waits at most 6000 ms.
  const auto bound = options_.read_timeout + std::chrono::milliseconds(1000);
  auto result = (*w)->call<std::optional<std::string>>(
      [selection](ClipboardThread& t) { return t.read(selection); }, bound);
  return result ? std::move(*result) : std::nullopt;
}

}  // namespace sayloom::platform::x11
