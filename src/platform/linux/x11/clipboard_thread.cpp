/*
 * Runs an X11 selection owner and reader for CLIPBOARD and PRIMARY on a thread of its own, with
 * its own display connection and a hidden window. Other threads hand work to post(), which queues
 * a job under queue_mutex_ and writes a byte to a nonblocking pipe; run() drains the pipe, runs
 * the jobs, handles X events and then polls the X socket and the pipe together. The owning and
 * reading methods take no lock, so the Owned, outgoing_ and incoming_ state they share stays on
 * the thread that runs the jobs, where pump_until lets them wait while still handling events.
 * Requests from other programs go through serve and write_reply, with large texts sent in INCR
 * chunks tracked in outgoing_; reads go through convert, which collects INCR chunks in incoming_.
 */
#include "platform/linux/x11/clipboard_thread.hpp"

#include "core/os_error.hpp"
#include "core/utf8.hpp"
#include "platform/linux/x11/step_names.hpp"
#include "platform/linux/x11/x_error_trap.hpp"

#include <pthread.h>
#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace sayloom::platform::x11 {

// Interned once in start, before the thread runs, and only read afterwards.
struct ClipboardThread::Atoms {
  Atom clipboard, primary, targets, timestamp, utf8_string, text_plain_utf8, text, string, incr, atom,
      integer, read_property, time_property;
};

// One INCR hand-over of a large text to another program.
struct ClipboardThread::Outgoing {
  Window requestor;
  Atom property;
  Atom type;
  // Shared ownership keeps the text alive for the whole hand-over even if the selection gets a new
  // text meanwhile.
  std::shared_ptr<const std::string> data;
  // Bytes already sent; the next chunk starts here.
  std::size_t offset = 0;
  // Pushed back after each chunk; expire_outgoing drops the hand-over once it passes.
  Clock::time_point deadline;
};

// The conversion this thread is waiting for while reading.
struct ClipboardThread::Incoming {
  Atom selection = None;
  Atom target = None;
  // Set by a SelectionNotify whose requestor, selection and target all match.
  bool notified = false;
  Atom property = None;  // None: the owner refused
  bool incr = false;
  bool incr_done = false;
  bool incr_failed = false;
  std::string data;
  // Pushed back by each chunk received, so the limit is per chunk, not for the whole text.
  Clock::time_point chunk_deadline;
};

namespace {

// A length in 32-bit units large enough that a single XGetWindowProperty call asks for the whole
// property.
constexpr long kWholeProperty = LONG_MAX / 4;
// A text larger than this is not taken from another program (memory bound).
constexpr std::size_t kMaxIncomingBytes = 64u << 20;

std::string latin1_from_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decode_utf8_at(text, i);
    // Code points above 0xFF have no Latin-1 byte and become '?', so "é€" gives 0xE9 then '?'.
    out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  }
  return out;
}

std::string utf8_from_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each byte is a code point of its own, so 0xE9 becomes the two bytes C3 A9.
  for (char b : bytes) append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

// Valid UTF-8, cut at the first NUL.
std::string clean_text(std::string bytes) {
  if (auto nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
  // Invalid UTF-8 goes through utf8_lossy instead of being refused.
  return is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes);
}

}  // namespace

Result<std::unique_ptr<ClipboardThread>> ClipboardThread::start(DisplayPtr display,
                                                                Timeouts timeouts) {
  std::unique_ptr<ClipboardThread> self(new ClipboardThread(std::move(display), timeouts));
  int fds[2];
  // O_NONBLOCK lets run drain every pending byte without blocking and keeps post from blocking on
  // a full pipe.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return os_error(errno).context("wake-up pipe");
  self->wake_read_ = fds[0];
  self->wake_write_ = fds[1];

  Display* dpy = self->display_.get();
  // A 1x1 InputOnly window off screen, never mapped, used only as the selection owner and the
  // target of conversions.
  self->window_ = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent,
                                InputOnly, CopyFromParent, 0, nullptr);
  // The sync makes an asynchronous X error from XCreateWindow show up here and not later.
  if (auto err = sync_and_take_error(dpy); err || self->window_ == 0) {
    return Error(err ? describe(dpy, *err) : std::string("no window")).context("XCreateWindow");
  }
  // PropertyNotify on this window carries both the server time (time_property) and incoming INCR
  // chunks (read_property).
  XSelectInput(dpy, self->window_, PropertyChangeMask);

  auto& a = *self->atoms_;
  a.clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  a.primary = XA_PRIMARY;
  a.targets = XInternAtom(dpy, "TARGETS", False);
  a.timestamp = XInternAtom(dpy, "TIMESTAMP", False);
  a.utf8_string = XInternAtom(dpy, "UTF8_STRING", False);
  a.text_plain_utf8 = XInternAtom(dpy, "text/plain;charset=utf-8", False);
  a.text = XInternAtom(dpy, "TEXT", False);
  a.string = XA_STRING;
  a.incr = XInternAtom(dpy, "INCR", False);
  a.atom = XA_ATOM;
  a.integer = XA_INTEGER;
  a.read_property = XInternAtom(dpy, "SAYLOOM_CLIPBOARD_READ", False);
  a.time_property = XInternAtom(dpy, "SAYLOOM_CLIPBOARD_TIME", False);
  if (auto err = sync_and_take_error(dpy)) {
    return Error(describe(dpy, *err)).context("XInternAtom");
  }

  // The thread starts only after all setup succeeded; the destructor joins it before any member is
  // destroyed, so the raw pointer stays valid for its whole run.
  self->thread_ = std::thread([raw = self.get()] { raw->run(); });
  return self;
}

ClipboardThread::ClipboardThread(DisplayPtr display, Timeouts timeouts)
    : display_(std::move(display)), atoms_(std::make_unique<Atoms>()), timeouts_(timeouts) {}

ClipboardThread::~ClipboardThread() {
  {
    std::lock_guard lock(queue_mutex_);
    // Closing the queue first makes any later post return false instead of queuing a job that
    // would never run.
    accepting_ = false;
  }
  stop_ = true;
  // The byte wakes run from poll so it sees stop_.
  if (wake_write_ >= 0) (void)!::write(wake_write_, "x", 1);
  if (thread_.joinable()) thread_.join();
  // Jobs never run drop their promises, which tells their callers.
  queue_.clear();
  // The window is destroyed and the display released only after the join, because the thread uses
  // both until it ends.
  if (window_ != 0) XDestroyWindow(display_.get(), window_);
  display_.reset();
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

bool ClipboardThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_mutex_);
    // Once the destructor has begun, the job is refused and destroyed with the caller's copy.
    if (!accepting_) return false;
    queue_.push_back(std::move(job));
  }
  (void)!::write(wake_write_, "x", 1);
  return true;
}

void ClipboardThread::run() {
  pthread_setname_np(pthread_self(), "clipboard");  // named for profilers and /proc
  Display* dpy = display_.get();
  while (!stop_) {
    char buf[64];
    // The pipe is drained before the queue is read, so a post that lands after this leaves a byte
    // that wakes the next poll.
    while (::read(wake_read_, buf, sizeof buf) > 0) {
    }
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) break;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // The job runs without queue_mutex_ held, so it may call post itself.
      job();
      if (stop_) return;
    }
    drain_events();
    expire_outgoing();

    int timeout_ms = -1;
    // Without hand-overs in progress the poll waits with no timeout, until an X event or a post
    // arrives.
    if (!outgoing_.empty()) timeout_ms = 200;  // to notice stalled INCR hand-overs
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    XFlush(dpy);
    // XPending may read events off the socket into Xlib's own queue, where poll would not see
    // them, so the loop goes round again without sleeping.
    if (XPending(dpy) > 0) continue;
    poll(fds, 2, timeout_ms);
  }
}

void ClipboardThread::drain_events() {
  Display* dpy = display_.get();
  while (XPending(dpy) > 0) {
    XEvent event;
    XNextEvent(dpy, &event);
    handle(event);
  }
}

// A nested event loop for job methods that wait: it handles every event meanwhile, including other
// programs' requests, and tests done after each one. It returns false on the deadline or on stop_;
// it does not watch the wake pipe, so posted jobs wait until it returns.
bool ClipboardThread::pump_until(const std::function<bool()>& done, Clock::time_point deadline) {
  Display* dpy = display_.get();
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      handle(event);
      if (done()) return true;
    }
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline || stop_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    pollfd fd = {ConnectionNumber(dpy), POLLIN, 0};
    // Waits at least 1 ms so a remainder under a millisecond does not turn into a busy loop with
    // timeout 0.
    poll(&fd, 1, static_cast<int>(std::max<long long>(1, left.count())));
  }
}

void ClipboardThread::handle(const XEvent& event) {
  const auto& a = *atoms_;
  switch (event.type) {
    case SelectionRequest:
      serve(event.xselectionrequest);
      break;
    case SelectionClear:
      // A clear can be stale when we took the selection back meanwhile.
      if (Owned* owned = owned_of(event.xselectionclear.selection);
          owned != nullptr &&
          XGetSelectionOwner(display_.get(), event.xselectionclear.selection) != window_) {
        *owned = Owned{};
      }
      break;
    case SelectionNotify:
      if (incoming_ && event.xselection.requestor == window_ &&
          event.xselection.selection == incoming_->selection &&
          event.xselection.target == incoming_->target) {
        incoming_->notified = true;
        incoming_->property = event.xselection.property;
      }
      break;
    case PropertyNotify:
      if (event.xproperty.window == window_) {
        if (event.xproperty.atom == a.time_property) {
          property_time_ = event.xproperty.time;
        } else {
          on_incoming_property(event.xproperty);
        }
      } else {
        // Events on other windows come only from requestors selected in write_reply for INCR
        // hand-overs.
        continue_outgoing(event.xproperty);
      }
      break;
    default:
      break;
  }
}

std::size_t ClipboardThread::chunk_limit() const {
  const long units = XMaxRequestSize(display_.get());
  const std::size_t request_bytes = units > 0 ? static_cast<std::size_t>(units) * 4 : 65536;
  // XMaxRequestSize counts 4-byte units, with 1024 bytes kept for the request header: 65535 units
  // give 262,140 − 1024 = 261,116 bytes, below the 256 KiB cap; with no answer, 65536 − 1024 =
  // 64,512.
  return std::min<std::size_t>(256 * 1024, request_bytes - 1024);
}

// ---------------------------------------------------------------- owning

Atom ClipboardThread::atom_of(Selection selection) const {
  // Any value other than kPrimary maps to CLIPBOARD.
  return selection == Selection::kPrimary ? atoms_->primary : atoms_->clipboard;
}

ClipboardThread::Owned* ClipboardThread::owned_of(Atom atom) {
  if (atom == atoms_->clipboard) return &clipboard_;
  if (atom == atoms_->primary) return &primary_;
  // Only CLIPBOARD and PRIMARY are tracked; callers passing an atom_of result can dereference
  // without a check.
  return nullptr;
}

Time ClipboardThread::server_time() {
  // A zero-length append makes the server send a PropertyNotify carrying its
  // current time, which ICCCM asks owners to use instead of CurrentTime.
  property_time_.reset();
  XChangeProperty(display_.get(), window_, atoms_->time_property, atoms_->time_property, 8,
                  PropModeAppend, nullptr, 0);
  XFlush(display_.get());
  // Waits at most timeouts_.answer; if no notify comes, CurrentTime is used.
  pump_until([this] { return property_time_.has_value(); }, Clock::now() + timeouts_.answer);
  return property_time_.value_or(CurrentTime);
}

Result<void> ClipboardThread::own_text(Selection selection,
                                       std::shared_ptr<const std::string> text) {
  Display* dpy = display_.get();
  const Atom atom = atom_of(selection);
  Owned& owned = *owned_of(atom);
  const Time now = server_time();
  owned.content = std::move(text);
  // The server ignores a time older than the current owner's, which is why ownership is checked
  // again just below.
  XSetSelectionOwner(dpy, atom, window_, now);
  const auto err = sync_and_take_error(dpy);
  if (err || XGetSelectionOwner(dpy, atom) != window_) {
    // On failure the text is dropped too, so no later request can be served from it.
    owned = Owned{};
    return Error(err ? describe(dpy, *err)
                     : std::string("the selection stayed with another client"))
        .context(std::string(kStepSetSelectionOwner));
  }
  owned.owning = true;
  owned.since = now;
  owned.taken = false;  // a new text, not taken by anyone yet
  return ok();
}

void ClipboardThread::disown(Selection selection) {
  Display* dpy = display_.get();
  const Atom atom = atom_of(selection);
  Owned& owned = *owned_of(atom);
  if (!owned.owning) return;
  // The selection is released only if the server still names this window, so a newer owner is not
  // cleared.
  if (XGetSelectionOwner(dpy, atom) == window_) XSetSelectionOwner(dpy, atom, None, server_time());
  (void)sync_and_take_error(dpy);
  owned = Owned{};
}

bool ClipboardThread::wait_taken(Selection selection, Clock::time_point deadline) {
  Owned& owned = *owned_of(atom_of(selection));
  pump_until([&owned] { return owned.taken || !owned.owning; }, deadline);
  // Gives up at the deadline or once another program takes the selection, answering whether the
  // text was fetched by then.
  return owned.taken;
}

bool ClipboardThread::taken_or_gone(Selection selection) {
  const Owned& owned = *owned_of(atom_of(selection));
  return owned.taken || !owned.owning;
}

void ClipboardThread::serve(const XSelectionRequestEvent& request) {
  Display* dpy = display_.get();
  // Obsolete requestors pass no property: use the target's name.
  const Atom property = request.property == None ? request.target : request.property;
  Owned* owned = owned_of(request.selection);
  const bool ours =
      owned != nullptr && owned->owning && request.owner == window_ &&
      (request.time == CurrentTime || owned->since == CurrentTime || request.time >= owned->since);
  const bool answered = ours && write_reply(request, property, *owned);
  // TARGETS and TIMESTAMP are probes, so only a request for the text itself marks it as taken.
  if (answered && request.target != atoms_->targets && request.target != atoms_->timestamp) owned->taken = true;

  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = dpy;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  // A reply is sent even on refusal, with property None, so the requestor does not wait for its
  // timeout.
  reply.xselection.property = answered ? property : None;
  reply.xselection.time = request.time;
  XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
  if (sync_and_take_error(dpy)) {
    // The requestor went away: forget a hand-over started for it.
    std::erase_if(outgoing_, [&](const Outgoing& o) {
      return o.requestor == request.requestor && o.property == property;
    });
  }
}

// Writes the requested form of the selection to the requestor's property.
bool ClipboardThread::write_reply(const XSelectionRequestEvent& request, Atom property,
                                  const Owned& owned) {
  Display* dpy = display_.get();
  const auto& a = *atoms_;
  const Atom target = request.target;

  if (target == a.targets) {
    // TARGETS and TIMESTAMP are always listed; the text forms only when there is a text.
    std::vector<long> list = {static_cast<long>(a.targets), static_cast<long>(a.timestamp)};
    if (owned.content) {
      for (Atom t : {a.utf8_string, a.text_plain_utf8, a.text, a.string}) {
        list.push_back(static_cast<long>(t));
      }
    }
    // Format-32 data is passed to Xlib as an array of long, hence the long vectors here.
    XChangeProperty(dpy, request.requestor, property, a.atom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
    return true;
  }
  if (target == a.timestamp) {
    const long time = static_cast<long>(owned.since);
    XChangeProperty(dpy, request.requestor, property, a.integer, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    return true;
  }
  if (!owned.content) return false;

  std::shared_ptr<const std::string> bytes;
  Atom type = target;
  if (target == a.utf8_string || target == a.text_plain_utf8) {
    bytes = owned.content;
  } else if (target == a.text) {
    bytes = owned.content;
    // TEXT is answered with UTF-8 bytes and says so through the property type.
    type = a.utf8_string;
  } else if (target == a.string) {
    bytes = std::make_shared<const std::string>(latin1_from_utf8(*owned.content));
  } else {
    return false;
  }

  // Above chunk_limit a single property write would exceed the server's request size, so the text
  // goes out in INCR chunks.
  if (bytes->size() > chunk_limit()) {
    // INCR: announce the size; chunks follow each time the requestor deletes
    // the property (continue_outgoing).
    XSelectInput(dpy, request.requestor, PropertyChangeMask);
    const long size = static_cast<long>(bytes->size());
    XChangeProperty(dpy, request.requestor, property, a.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    outgoing_.push_back(Outgoing{request.requestor, property, type, std::move(bytes), 0,
                                 Clock::now() + timeouts_.chunk});
    return true;
  }
  XChangeProperty(dpy, request.requestor, property, type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes->data()),
                  static_cast<int>(bytes->size()));
  return true;
}

void ClipboardThread::continue_outgoing(const XPropertyEvent& event) {
  if (event.state != PropertyDelete) return;
  auto it = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
    return o.requestor == event.window && o.property == event.atom;
  });
  if (it == outgoing_.end()) return;
  Display* dpy = display_.get();
  // Once every byte has been sent, left is 0 and the next delete gets the zero-length chunk:
  // 600,000 bytes at 261,116 per chunk go as 261,116, 261,116, 77,768, then 0.
  const std::size_t left = it->data->size() - it->offset;
  const std::size_t chunk = std::min(left, chunk_limit());
  XChangeProperty(dpy, it->requestor, it->property, it->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                  static_cast<int>(chunk));
  it->offset += chunk;
  it->deadline = Clock::now() + timeouts_.chunk;
  const bool failed = sync_and_take_error(dpy).has_value();
  // The zero-length chunk (left == 0) ends the hand-over.
  if (chunk == 0 || failed) {
    const Window requestor = it->requestor;
    outgoing_.erase(it);
    // The requestor's window is watched only while no other hand-over to it remains; after a
    // failed write it is not touched again.
    const bool still_used = std::any_of(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
      return o.requestor == requestor;
    });
    if (!still_used && !failed) {
      XSelectInput(dpy, requestor, NoEventMask);
      (void)sync_and_take_error(dpy);
    }
  }
}

void ClipboardThread::expire_outgoing() {
  const auto now = Clock::now();
  // Only the entry is dropped; the event selection on the requestor's window stays.
  std::erase_if(outgoing_, [&](const Outgoing& o) { return o.deadline <= now; });
}

// ---------------------------------------------------------------- reading

void ClipboardThread::on_incoming_property(const XPropertyEvent& event) {
  // Only properties that arrive during an INCR read in progress are taken.
  if (!incoming_ || !incoming_->incr || incoming_->incr_done || incoming_->incr_failed) return;
  if (event.atom != atoms_->read_property || event.state != PropertyNewValue) return;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display_.get(), window_, atoms_->read_property, 0, kWholeProperty, True,
                         AnyPropertyType, &type, &format, &count, &after, &data);
  if (status != Success || format != 8) {
    incoming_->incr_failed = true;
  } else if (count == 0) {
    incoming_->incr_done = true;
  } else if (incoming_->data.size() + count > kMaxIncomingBytes) {
    incoming_->incr_failed = true;
  } else {
    incoming_->data.append(reinterpret_cast<const char*>(data), count);
    incoming_->chunk_deadline = Clock::now() + timeouts_.chunk;
  }
  if (data != nullptr) XFree(data);
}

ClipboardThread::Conversion ClipboardThread::convert(Atom selection, Atom target,
                                                     Clock::time_point read_deadline,
                                                     std::string& out) {
  Display* dpy = display_.get();
  const auto& a = *atoms_;
  // Clears anything left on the read property so an old value is not taken for this answer.
  XDeleteProperty(dpy, window_, a.read_property);
  incoming_ = std::make_unique<Incoming>();
  incoming_->selection = selection;
  incoming_->target = target;
  XConvertSelection(dpy, selection, target, a.read_property, window_, CurrentTime);
  XFlush(dpy);

  // The guard clears incoming_ on every return path, so a late SelectionNotify or chunk is ignored
  // after this call.
  struct Reset {
    std::unique_ptr<Incoming>& incoming;
    ~Reset() { incoming.reset(); }
  } reset{incoming_};

  // The first answer must come within timeouts_.answer, and never later than the whole read's
  // deadline.
  const auto answer_deadline = std::min(read_deadline, Clock::now() + timeouts_.answer);
  if (!pump_until([this] { return incoming_->notified; }, answer_deadline)) {
    return Conversion::kNoAnswer;
  }
  if (incoming_->property == None) return Conversion::kRefused;

  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(dpy, window_, incoming_->property, 0, kWholeProperty, True,
                                        AnyPropertyType, &type, &format, &count, &after, &data);
  if (status != Success) {
    if (data != nullptr) XFree(data);
    return Conversion::kRefused;
  }
  if (type == a.incr) {
    if (data != nullptr) XFree(data);
    // Deleting the INCR property (done by the read above) starts the chunks.
    incoming_->incr = true;
    incoming_->chunk_deadline = Clock::now() + timeouts_.chunk;
    XFlush(dpy);
    for (;;) {
      const auto deadline = std::min(read_deadline, incoming_->chunk_deadline);
      pump_until([this] { return incoming_->incr_done || incoming_->incr_failed; }, deadline);
      if (incoming_->incr_done) break;
      if (incoming_->incr_failed) return Conversion::kRefused;
      const auto now = Clock::now();
      // Each round waits until a chunk arrives or the nearer of the two deadlines passes; running
      // out of time ends the read as kNoAnswer.
      if (now >= read_deadline || now >= incoming_->chunk_deadline) return Conversion::kNoAnswer;
    }
    out = std::move(incoming_->data);
    return Conversion::kGot;
  }
  // Any 8-bit value counts as text, an empty one included, which leaves `out` empty.
  const bool text = format == 8 && type != None;
  if (text && count > 0) out.assign(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return text ? Conversion::kGot : Conversion::kRefused;
}

std::optional<std::string> ClipboardThread::read(Selection selection) {
  // A SelectionClear still queued means another program copied meanwhile.
  drain_events();
  const Atom atom = atom_of(selection);
  // While this window owns the selection, the stored text is returned directly, with no request to
  // the server.
  if (const Owned& owned = *owned_of(atom); owned.owning) {
    if (!owned.content) return std::nullopt;
    return *owned.content;
  }
  Display* dpy = display_.get();
  const auto& a = *atoms_;
  if (XGetSelectionOwner(dpy, atom) == None) return std::nullopt;

  // One deadline covers all three forms tried below together.
  const auto read_deadline = Clock::now() + timeouts_.read;
  // Forms are tried in order of preference; STRING comes last and is read as Latin-1.
  for (Atom target : {a.utf8_string, a.text_plain_utf8, a.string}) {
    std::string bytes;
    switch (convert(atom, target, read_deadline, bytes)) {
      case Conversion::kGot:
        if (target == a.string) bytes = utf8_from_latin1(bytes);
        return clean_text(std::move(bytes));
      case Conversion::kRefused:
        continue;
      case Conversion::kNoAnswer:
        // An owner that does not answer will not answer the next form either.
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace sayloom::platform::x11
