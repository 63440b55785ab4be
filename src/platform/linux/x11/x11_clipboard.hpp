// The CLIPBOARD selection on X11, served and read by a dedicated thread, and
// the PRIMARY selection the same way (write_primary_text, read_primary_text).
//
// An X selection is served by its owner for as long as the owner lives, so
// the text written here must be served after write_text returns. A dedicated
// clipboard thread with its own display connection and a hidden (never
// mapped) owner window does that: it answers other programs' requests for
// TARGETS, TIMESTAMP, UTF8_STRING, text/plain;charset=utf-8, TEXT and STRING
// (Latin-1) and hands large texts over in INCR chunks. GTK's clipboard cannot
// do this for us: it only works on the main thread, and callers here are
// worker threads.
//
// PRIMARY is served exactly like CLIPBOARD, each with its own text; taking
// PRIMARY ends the highlighted selection of the program that held it.
// wait_primary_taken serves requests until a program has asked for the
// PRIMARY text in a text form (TARGETS and TIMESTAMP do not count);
// text_taken tells the same of the CLIPBOARD text without waiting.
//
// Reads convert the selection to UTF8_STRING, then text/plain;charset=utf-8,
// then STRING, and accept INCR transfers; while this process owns the
// selection the text is answered directly. "Clear" makes this process the
// owner with no text, so that every read gives none until another program
// copies.
//
// A text above 64 MiB offered by another program is not read (none).
// Every wait is bounded: the owner's first answer (answer_timeout), each
// INCR chunk (chunk_timeout), a whole read (read_timeout); a caller never
// waits for the thread longer than those plus a small margin.
//
// Threads: the public methods may be called from any thread; each posts a
// job to the clipboard thread and blocks until it answers or its bound runs
// out. One mutex guards the job queue and the lazy start; the thread takes
// it only to pop jobs. The thread starts on first use (and is retried on the
// next call if the display cannot be opened); it ends with the object.
#pragma once

#include "platform/clipboard.hpp"

#include <chrono>
#include <memory>
#include <mutex>

namespace sayloom::platform::x11 {

class X11Clipboard final : public Clipboard {
 public:
  struct Options {
    std::chrono::milliseconds answer_timeout{500};
    std::chrono::milliseconds chunk_timeout{1000};
    std::chrono::milliseconds read_timeout{5000};
  };

  X11Clipboard();
  explicit X11Clipboard(Options options);
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  Result<void> write_text(std::string_view text) override;
  std::optional<std::string> read_text() override;
  void clear() override;
  Result<void> write_primary_text(std::string_view text) override;
  std::optional<std::string> read_primary_text() override;
  void clear_primary() override;
  bool wait_primary_taken(std::chrono::milliseconds bound) override;
  bool text_taken() override;

 private:
  class Worker;
  Result<std::shared_ptr<Worker>> worker();
  enum class Which { kClipboard, kPrimary };
  Result<void> own(Which which, std::string_view text);
  std::optional<std::string> read(Which which);

  Options options_;
  std::mutex start_mutex_;
  std::shared_ptr<Worker> worker_;
};

}  // namespace sayloom::platform::x11
