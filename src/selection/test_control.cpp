/*
 * Reads test commands from a named pipe and runs each complete line on the application.
 * serve_test_control reopens the pipe after each writer closes it. It gathers bytes until a
 * newline and hands each line to run_line, which matches the line exactly or by its `emit `
 * prefix.
 */
#include "selection/test_control.hpp"

#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "selection/capture.hpp"
#include "tray/windows.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sayloom::selection {
namespace {

// As long as a dictation's toast.
constexpr std::uint64_t kToastShownMs = 3000;

void run_line(platform::App& app, const std::string& line) {
  log::info(log::kLib, "test control: {}", line);
  if (line == "capture") {
    app.runtime().spawn("capture_selection", capture_selection(&app));
  } else if (line.rfind("emit ", 0) == 0) {
    (void)app.emit(line.substr(5), nullptr);
  } else if (line == "show popup") {
    (void)tray::ensure_popup_window(app);
  } else if (line == "show selection-hud") {
    (void)tray::ensure_selection_hud(app);
  } else if (line == "show toast") {
    (void)tray::ensure_toast_window(app, kToastShownMs);
  }
}

}  // namespace

void serve_test_control(platform::App* app, std::string fifo_path) {
  for (;;) {
    // Blocks until a writer opens the FIFO; reads its lines until it closes.
    const int fd = ::open(fifo_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // An open interrupted by a signal is retried. Any other failure ends the thread for good.
      if (errno == EINTR) continue;
      log::warn(log::kLib, "test control: cannot open {}", fifo_path);
      return;
    }
    // `pending` lives for one writer only. Bytes after the last newline when the writer closes are
    // dropped.
    std::string pending;
    char buffer[256];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End of file (the writer closed) or a read error ends this session. The outer loop then
      // waits in open for the next writer.
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        run_line(*app, pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    ::close(fd);
  }
}

}  // namespace sayloom::selection
