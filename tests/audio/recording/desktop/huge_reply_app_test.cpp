// A transcription reply of 100 MB, end to end: a 500 whose body is a huge
// error page, and a 200 whose JSON is padded with 100 MB of white space.
// While the program handles it, the user dictates twice more with real
// hotkey taps. Every recording must still end as it should (each
// "recording →" line has its "recording finalized" line, only the failed
// recording's WAV stays), the taps stay taps, the whole body reaches the log
// and the pages, and the program's memory stays bounded: its peak grows by at
// most twice the body plus 64 MB, and afterwards it is back within 64 MB of
// where it was. The memory figures are read from the program's
// /proc/PID/status (the peak is reset just before the huge reply's dictation)
// and printed, together with how soon each tap was followed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "audio/recording/desktop/dictation_app_fixture.hpp"
#include "platform/linux/secret/secret_credentials.hpp"
#include "support/app_harness/app_harness.hpp"
#include "support/dictation_desktop/dictation_desktop.hpp"
#include "support/test_backend/test_backend.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sayloom::testing::dictation;
using sayloom::testing::Reply;
using sayloom::testing::app::read_whole_file;

constexpr std::size_t kHugeBody = 100'000'000;
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr const char* kRecordingLine = "recording \xE2\x86\x92 ";
constexpr const char* kFinalizedLine = "recording finalized: ";
constexpr const char* kPasteDoneLine = "page-test onboarding: paste-done";

// Reports "ready", and of each "transcribe-error" its length and its start
// (not the whole payload: the page's report would be one more huge log line).
constexpr const char* kPageScript = R"JS(
  const T = window.__sayloomTest;
  if (location.pathname === "/onboarding.html") {
    sayloom.listen("transcribe-error", (e) =>
      T.report("transcribe-error " + e.payload.length + " " + e.payload.slice(0, 45)));
    sayloom.listen("paste-done", (e) => T.report("paste-done " + JSON.stringify(e.payload)));
    T.report("ready");
  }
)JS";

// A proxy's error page, 100 MB: lines of markup with a non-ASCII letter.
std::string huge_error_page() {
  const std::string line = "<p>upstream f\xC3\xA4iled, please retry later</p>\n";
  std::string body;
  body.reserve(kHugeBody);
  while (body.size() + line.size() <= kHugeBody) body += line;
  body.append(kHugeBody - body.size(), ' ');
  return body;
}

// A valid transcription reply after 100 MB of blanks and line feeds.
std::string huge_padded_reply() {
  std::string body(kHugeBody, ' ');
  for (std::size_t at = 0; at < body.size(); at += 80) body[at] = '\n';
  body += std::string(R"({"text":")") + kSpoken + R"(","words_used":9,"words_limit":1000})";
  return body;
}

// The pause before each tap that tells two presses from a key's bounce (the
// program ignores a press less than 400 ms after the last one).
constexpr std::chrono::milliseconds kPressPause{600};

// The time stamp ("%Y-%m-%d %H:%M:%S.mmm", local time) of the last log line
// holding `needle`.
std::optional<std::chrono::system_clock::time_point> last_line_time(const std::string& log,
                                                                    const std::string& needle) {
  const std::size_t at = log.rfind(needle);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  std::tm tm{};
  int millis = 0;
  std::istringstream stamp(log.substr(start, 23));
  stamp >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  stamp.ignore(1);
  stamp >> millis;
  if (stamp.fail()) return std::nullopt;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

struct Memory {
  std::int64_t rss = 0;   // VmRSS, bytes
  std::int64_t peak = 0;  // VmHWM, bytes
};

Memory memory_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory m;
  std::string key;
  std::int64_t kib = 0;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    if (!(fields >> key >> kib)) continue;
    if (key == "VmRSS:") m.rss = kib * 1024;
    if (key == "VmHWM:") m.peak = kib * 1024;
  }
  return m;
}

// Starts the peak (VmHWM) afresh at the current resident size.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

enum class Huge { ErrorPage, PaddedReply };

class HugeReply : public Dictation, public ::testing::WithParamInterface<Huge> {
 protected:
  // The log grows by 100 MB: it is read every 200 ms, not every 20 ms.
  bool soon(const std::function<bool()>& done) {
    return sayloom::testing::eventually(done, kPatience, std::chrono::milliseconds(200));
  }
  std::size_t log_count(const std::string& needle) const { return count_of(box.log_text(), needle); }

  bool xdotool_tap() const { return run({"xdotool", "key", "ctrl+space"}, box.root() / "xdotool.out") == 0; }

  // One dictation by two taps of the hotkey, `seconds` apart; true when the
  // program started and finalised one more recording.
  bool dictate(int seconds) {
    const std::size_t started = log_count(kRecordingLine);
    const std::size_t finalized = log_count(kFinalizedLine);
    std::this_thread::sleep_for(kPressPause);
    const auto tapped = std::chrono::system_clock::now();
    if (!xdotool_tap()) return false;
    if (!soon([&] { return log_count(kRecordingLine) > started; })) return false;
    // For the reader, not checked: how long after the tap the program
    // logged the new recording (by the line's own time stamp).
    if (auto logged = last_line_time(box.log_text(), kRecordingLine)) {
      std::printf("tap to \"recording\" line: %lld ms\n",
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(*logged - tapped).count()));
    }
    mic->speak();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (!xdotool_tap()) return false;
    return soon([&] { return log_count(kFinalizedLine) > finalized; });
  }
};

TEST_P(HugeReply, EveryRecordingEndsAndMemoryStaysBounded) {
  const bool error_page = GetParam() == Huge::ErrorPage;
  const std::string huge = error_page ? huge_error_page() : huge_padded_reply();
  backend.script("POST", "/api/v1/transcribe",
                 error_page ? Reply::text(500, huge) : Reply::json(200, huge));
  backend.script("POST", "/api/v1/transcribe",
                 Reply::json(200, std::string(R"({"text":")") + kSpoken + R"("})"));
  sayloom::platform::linux_secret::SecretServiceCredentials keyring;
  ASSERT_TRUE(keyring.write("Sayloom", "app-jwt", kToken).ok());
  box.page_script(kPageScript);
  ASSERT_NO_FATAL_FAILURE(start_program_and_entry());
  ASSERT_TRUE(soon([&] { return box.log_has("hotkey \"Control+Space\" registered"); })) << box.log_text();

  // A first, ordinary dictation: the windows and caches the program keeps
  // are in place before the baseline is taken.
  ASSERT_TRUE(dictate(2)) << box.log_text();
  ASSERT_TRUE(soon([&] { return log_count(kPasteDoneLine) == 1; })) << box.log_text();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Memory before = memory_of(program);
  reset_peak(program);

  // The dictation that meets the huge reply, and two more while it is handled.
  EXPECT_TRUE(dictate(2)) << box.log_text();
  ASSERT_TRUE(backend.wait_for_requests(2)) << box.log_text();
  EXPECT_TRUE(dictate(1)) << box.log_text();
  EXPECT_TRUE(dictate(1)) << box.log_text();

  const std::size_t pasted = error_page ? 3 : 4;
  EXPECT_TRUE(soon([&] {
    const std::string log = box.log_text();
    return count_of(log, kPasteDoneLine) >= pasted &&
           (!error_page || log.find("transcribe-error ") != std::string::npos);
  })) << "paste-done lines: " << log_count(kPasteDoneLine);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const Memory after = memory_of(program);

  const std::string log = box.log_text();
  // Each recording ends: four started, four finalised, none taken for a
  // push-to-talk hold; only the failed one's file stays.
  EXPECT_EQ(count_of(log, kRecordingLine), 4u);
  EXPECT_EQ(count_of(log, kFinalizedLine), 4u);
  EXPECT_EQ(count_of(log, "dispatching "), 4u);
  EXPECT_EQ(count_of(log, "push-to-talk"), 0u);
  EXPECT_EQ(count_of(log, kPasteDoneLine), pasted);
  EXPECT_EQ(box.recordings().size(), error_page ? 1u : 0u);
  if (error_page) {
    // The whole body, in the log line and in the event.
    const std::string line =
        "[ERROR] transcribe/paste failed: transcribe HTTP 500 Internal Server Error: " + huge + "\n";
    EXPECT_NE(log.find(line), std::string::npos);
    const std::string message = "transcribe HTTP 500 Internal Server Error: " + huge;
    // JavaScript counts UTF-16 units; the page's letters are all in the BMP.
    std::size_t units = 0;
    for (unsigned char c : message) units += (c & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_EQ(count_of(log, "page-test onboarding: transcribe-error " + std::to_string(units) + " " +
                                message.substr(0, 45) + "\n"),
              1u);
  }

  const std::int64_t peak_growth = after.peak - before.rss;
  const std::int64_t kept = after.rss - before.rss;
  std::printf("memory: before %lld MiB, peak %lld MiB (+%lld), after %lld MiB (+%lld)\n",
              static_cast<long long>(before.rss / kMiB), static_cast<long long>(after.peak / kMiB),
              static_cast<long long>(peak_growth / kMiB), static_cast<long long>(after.rss / kMiB),
              static_cast<long long>(kept / kMiB));
#if !defined(__SANITIZE_ADDRESS__)
  // (The sanitizer's quarantine keeps freed memory on purpose.)
  EXPECT_LE(peak_growth, 2 * static_cast<std::int64_t>(kHugeBody) + 64 * kMiB);
  EXPECT_LE(kept, 64 * kMiB);
#endif
}

INSTANTIATE_TEST_SUITE_P(Replies, HugeReply, ::testing::Values(Huge::ErrorPage, Huge::PaddedReply),
                         [](const ::testing::TestParamInfo<Huge>& param_info) {
                           return std::string(param_info.param == Huge::ErrorPage ? "ErrorPage500" : "PaddedReply200");
                         });

}  // namespace
