/*
 * Builds the diagnostics report text. log_tail reads the log from its end in doubling chunks until
 * it holds enough whole lines or the whole file. diagnostics_report puts version, platform,
 * setting and path lines in front of that tail. cmd_get_diagnostics reads the flag under the
 * config lock, runs log_tail on the blocking pool, then formats the reply as one JSON string.
 */
#include "lib/diagnostics.hpp"

#include "core/utf8.hpp"
#include "lib/identity.hpp"
#include "log/logger.hpp"
#include "platform/platform_names.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

#include <fmt/format.h>

#include <vector>

namespace sayloom::lib {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArchitecture = "aarch64";
#else
constexpr std::string_view kArchitecture = "unknown";
#endif

// Splits into lines: each "\n" ends one (a "\r" right before it goes too);
// text after the last "\n" is a last line only when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // For example, "a\r\nb\n" gives "a" and "b", and no empty third line. "a\n\nb" gives "a", "",
    // "b".
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string not_readable(std::string_view why) { return fmt::format("(log not readable: {})", why); }

}  // namespace

std::string log_tail(platform::Files& files, const std::filesystem::path& log_path, std::uint64_t first_chunk) {
  // A chunk of zero would stay zero under doubling and loop forever, so it starts at 1.
  std::uint64_t chunk = first_chunk == 0 ? 1 : first_chunk;
  for (;;) {
    Result<std::string> read = files.read_tail(log_path, chunk);
    if (!read.ok()) return not_readable(read.error().message());
    std::string_view text = *read;
    // A read shorter than the chunk is taken to mean the file start was reached, so no line there
    // is cut.
    const bool whole_file = text.size() < chunk;
    if (!whole_file) {
      // The chunk may start inside a line (or a UTF-8 sequence): drop up to
      // and including the first line feed.
      const std::size_t first_end = text.find('\n');
      text = first_end == std::string_view::npos ? std::string_view() : text.substr(first_end + 1);
    }
    std::vector<std::string_view> lines = split_lines(text);
    // The last test stops before doubling would overflow the chunk. What has been read so far is
    // then reported as it is.
    if (whole_file || lines.size() >= kDiagnosticsTailLines || chunk > UINT64_MAX / 2) {
      const std::size_t from = lines.size() > kDiagnosticsTailLines ? lines.size() - kDiagnosticsTailLines : 0;
      std::string out;
      for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) out += '\n';
        out += lines[i];
      }
      // Only the reported text is checked. The dropped part above it may hold a cut UTF-8
      // sequence.
      if (!is_valid_utf8(out)) return not_readable("stream did not contain valid UTF-8");
      return out;
    }
    chunk *= 2;
  }
}

std::string diagnostics_report(bool send_diagnostics, const std::filesystem::path& log_path,
                               std::string_view tail) {
  std::string out = "Sayloom diagnostics\n";
  // A rule of 25 box-drawing characters sits under the title.
  for (int i = 0; i < 25; ++i) out += "\u2500";
  out += '\n';
  out += fmt::format("version:        {}\n", kVersion);
  out += fmt::format("os:             {} \u00b7 {}\n", platform::kPlatformWord, platform::kOsFamily);
  out += fmt::format("architecture:   {}\n", kArchitecture);
  out += fmt::format("send_diagnostics:  {}\n", send_diagnostics ? "true" : "false");
  out += fmt::format("log_path:       {}\n", log_path.string());
  out += "\n--- sayloom.log (last 200 lines) ---\n";
  out += tail;
  return out;
}

rt::Task<Result<Reply>> cmd_get_diagnostics(CommandContext ctx) {
  bool send_diagnostics = false;
  {
    // The inner scope releases the config lock before the blocking log read is awaited.
    auto config = co_await ctx.state().config->lock();
    send_diagnostics = config->send_diagnostics;
  }
  std::filesystem::path path = log::log_file_path();
  platform::Files* files = &ctx.services->files;
  // Made in its own statement (g++ 12 and temporaries across co_await).
  auto reading = ctx.app->runtime().spawn_blocking([files, path] { return log_tail(*files, path); });
  std::string tail = co_await std::move(reading);
  co_return Reply(diagnostics_report(send_diagnostics, path, tail));
}

}  // namespace sayloom::lib
