// The clipboard thread behind X11Clipboard: one display connection, one
// hidden owner window, one event loop that runs posted jobs and serves the
// CLIPBOARD and PRIMARY selections (see x11_clipboard.hpp for the behaviour).
//
// Threads: post() may be called from any thread (takes the queue mutex);
// every other member runs on the clipboard thread only.
#pragma once

#include "core/error.hpp"
#include "platform/linux/x11/x_display.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sayloom::platform::x11 {

class ClipboardThread {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Selection { kClipboard, kPrimary };

  struct Timeouts {
    std::chrono::milliseconds answer;
    std::chrono::milliseconds chunk;
    std::chrono::milliseconds read;
  };

  // Takes over `display` and creates the owner window; fails when the wake-up
  // pipe or the window cannot be made.
  static Result<std::unique_ptr<ClipboardThread>> start(DisplayPtr display, Timeouts timeouts);
  ~ClipboardThread();
  ClipboardThread(const ClipboardThread&) = delete;
  ClipboardThread& operator=(const ClipboardThread&) = delete;

  // Runs `job` on the clipboard thread. Returns false when the thread is gone.
  bool post(std::function<void()> job);

  // --- jobs (clipboard thread only) ---
  // null: own with no text.
  Result<void> own_text(Selection selection, std::shared_ptr<const std::string> text);
  std::optional<std::string> read(Selection selection);
  // Gives up the selection when this process holds it.
  void disown(Selection selection);
  // Serves requests until another program has taken the text that
  // own_text put in `selection` last, or `deadline`; true when it was taken.
  bool wait_taken(Selection selection, Clock::time_point deadline);
  // Whether the text own_text put in `selection` last was taken, or the
  // selection is no longer ours; at once.
  bool taken_or_gone(Selection selection);

 private:
  struct Atoms;
  struct Outgoing;
  struct Incoming;
  // What this process serves for one selection.
  struct Owned {
    bool owning = false;
    Time since = CurrentTime;
    std::shared_ptr<const std::string> content;  // null while owning "cleared"
    bool taken = false;  // another program has asked for the text
  };
  enum class Conversion { kGot, kRefused, kNoAnswer };

  ClipboardThread(DisplayPtr display, Timeouts timeouts);
  void run();
  void handle(const XEvent& event);
  void serve(const XSelectionRequestEvent& request);
  bool write_reply(const XSelectionRequestEvent& request, Atom property, const Owned& owned);
  void continue_outgoing(const XPropertyEvent& event);
  void expire_outgoing();
  void on_incoming_property(const XPropertyEvent& event);
  Conversion convert(Atom selection, Atom target, Clock::time_point read_deadline, std::string& out);
  Atom atom_of(Selection selection) const;
  // The state of the selection named by `atom`; null for other selections.
  Owned* owned_of(Atom atom);
  Time server_time();
  // Handles events (and nothing else) until `done()` or `deadline`.
  bool pump_until(const std::function<bool()>& done, Clock::time_point deadline);
  void drain_events();
  std::size_t chunk_limit() const;

  DisplayPtr display_;
  Window window_ = 0;
  std::unique_ptr<Atoms> atoms_;
  Timeouts timeouts_;
  int wake_read_ = -1;
  int wake_write_ = -1;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool accepting_ = true;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  // Clipboard-thread state.
  Owned clipboard_;
  Owned primary_;
  std::vector<Outgoing> outgoing_;
  std::unique_ptr<Incoming> incoming_;
  std::optional<Time> property_time_;
};

}  // namespace sayloom::platform::x11
