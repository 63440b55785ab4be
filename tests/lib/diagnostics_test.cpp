// The diagnostics report: the log tail cases, the exact report bytes, and
// the command as a page calls it.
#include "lib/diagnostics.hpp"

#include "lib_fixture.hpp"
#include "log/logger.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sayloom::lib {
namespace {

using platform::fake::FileOp;
using Json = nlohmann::json;

constexpr const char* kLog = "/cfg/Sayloom/handler.log";

// Builds the lines from..to inclusive, each a fixed timestamped prefix plus its number and eol.
// For example, numbered(1, 3) gives three lines.
std::string numbered(int from, int to, std::string_view eol = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += fmt::format("2026-01-01 10:00:00.000 [INFO] line {}{}", i, eol);
  return out;
}

// The expected tail form is the same lines joined by "\n" with no final newline. pop_back drops
// one character, so this helper only fits "\n" endings.
std::string joined(int from, int to) {
  std::string out = numbered(from, to);
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(LogTail, Cases) {
  struct Case {
    const char* name;
    std::string log;
    std::string tail;
  };
  // The line is 300 KiB, so a single line cannot fit in one read and the read has to grow.
  const std::string long_line(300 * 1024, 'x');  // longer than the first chunk
  const std::vector<Case> cases = {
      {"150_lines_all_kept", numbered(1, 150), joined(1, 150)},
      {"1000_lines_last_200", numbered(1, 1000), joined(801, 1000)},
      {"exactly_200", numbered(1, 200), joined(1, 200)},
      {"crlf_ends", numbered(1, 3, "\r\n"), joined(1, 3)},
      {"no_final_newline", numbered(1, 2) + "last", joined(1, 2) + "\nlast"},
      {"lone_cr_kept_inside", "a\rb\r\n", "a\rb"},
      {"empty_file", "", ""},
      {"only_newline", "\n", ""},
      {"blank_lines_count", "a\n\n\nb\n", "a\n\n\nb"},
      {"not_utf8_in_tail", numbered(1, 3) + "bad \xff byte\n", "(log not readable: stream did not contain valid UTF-8)"},
      {"damaged_byte_before_tail", "bad \xC3\n" + numbered(1, 5000), joined(4801, 5000)},
      {"lines_longer_than_a_chunk", long_line + "\n" + long_line + "\nend\n", long_line + "\n" + long_line + "\nend"},
      {"multibyte_text_across_chunk_edge", numbered(1, 4000) + "Grüße · ok\n", joined(3802, 4000) + "\nGrüße · ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::FakeFiles files;
    files.put(kLog, c.log);
    // With the default chunk size the whole small log fits in one read.
    EXPECT_EQ(log_tail(files, kLog), c.tail);
    // Small chunks exercise the growing read without megabytes of log.
    EXPECT_EQ(log_tail(files, kLog, 7), c.tail);
  }
}

TEST(LogTail, ReadsOnlyTheEndOfALargeLog) {
  platform::fake::FakeFiles files;
  // 100000 lines, so the last 200 are 99801..100000.
  files.put(kLog, numbered(1, 100000));  // ~4 MB
  EXPECT_EQ(log_tail(files, kLog), joined(99801, 100000));
  // No whole-file read is recorded, and every tail read must have succeeded.
  EXPECT_TRUE(files.calls(FileOp::ReadAll).empty());
  for (const auto& call : files.calls(FileOp::ReadTail)) EXPECT_TRUE(call.ok);
}

TEST(LogTail, ReadErrorsBecomeTheNotReadableText) {
  platform::fake::FakeFiles files;
  // With no file at all, the text holds the OS message and the errno in parentheses.
  EXPECT_EQ(log_tail(files, kLog), "(log not readable: No such file or directory (os error 2))");
  files.put(kLog, "x\n");
  // The file exists, but every tail read is made to fail with EACCES.
  files.fail(FileOp::ReadTail, EACCES);
  EXPECT_EQ(log_tail(files, kLog), "(log not readable: Permission denied (os error 13))");
}

TEST(DiagnosticsReport, ExactBytes) {
  // The rule under the title is 25 box-drawing characters, followed by aligned label lines, a
  // blank line, the tail header and then the tail with no final newline. Every space is compared.
  const std::string expected =
      "Sayloom diagnostics\n"
      "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
      "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n"
      "version:        0.2.29\n"
      "os:             Linux \u00b7 linux\n"
      "architecture:   x86_64\n"
      "send_diagnostics:  false\n"
      "log_path:       /cfg/Sayloom/handler.log\n"
      "\n"
      "--- sayloom.log (last 200 lines) ---\n"
      "a\nb";
  // The first argument is the send_diagnostics value that is printed in the report.
  EXPECT_EQ(diagnostics_report(false, kLog, "a\nb"), expected);
  // An empty log: the report ends right after the header's line feed.
  EXPECT_THAT(diagnostics_report(true, kLog, ""),
              ::testing::EndsWith("send_diagnostics:  true\nlog_path:       /cfg/Sayloom/handler.log\n\n"
                                  "--- sayloom.log (last 200 lines) ---\n"));
}

TEST(CmdGetDiagnostics, ReportsTheLiveSettingAndTheLogFileTail) {
  test_support::LibFixture f;
  // Saved settings with onboarding done and launch at login off.
  f.files.put(test_support::kConfigPath, test_support::config_json(true, false));
  ASSERT_TRUE(setup_app(f.app, f.services, default_setup_hooks()).ok());
  // Logging is reset and then initialised over the fake files, so log_file_path points into /cfg.
  // The sink callback discards what is logged.
  log::reset_logging_for_test();
  log::init_logging(f.env, f.files, [](std::string_view) {});
  ASSERT_EQ(log::log_file_path(), std::filesystem::path(kLog));
  f.files.put(kLog, numbered(1, 250, "\r\n"));

  // Arguments the command does not read are ignored.
  auto [ok, value] = f.app.invoke("cmd_get_diagnostics", Json{{"ignored", true}})->wait();
  log::reset_logging_for_test();
  ASSERT_TRUE(ok);
  EXPECT_EQ(value.get<std::string>(), diagnostics_report(true, kLog, joined(51, 250)));

  // Never fails: a missing log only changes the tail.
  ASSERT_TRUE(f.files.remove(kLog).ok());
  // Logging is started again after the log file is removed, so the command reads a path that is
  // missing.
  log::init_logging(f.env, f.files, [](std::string_view) {});
  auto [ok2, value2] = f.app.invoke("cmd_get_diagnostics")->wait();
  log::reset_logging_for_test();
  EXPECT_TRUE(ok2);
  EXPECT_THAT(value2.get<std::string>(),
              ::testing::EndsWith("---\n(log not readable: No such file or directory (os error 2))"));
}

}  // namespace
}  // namespace sayloom::lib
