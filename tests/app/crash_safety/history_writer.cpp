// Test helper of the crash-safety test: appends dictation history entries in
// a loop through the program's own history code, as the transcription job
// does after every dictation, until it is killed.
//   sayloom_history_writer <first number>
// Entry n has raw_text "entry-<n>"; settings folder from the environment.
#include <chrono>
#include <cstdlib>
#include <string>

#include "config/history.hpp"
#include "platform/linux/posix/posix_env.hpp"
#include "platform/linux/posix/posix_files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sayloom::platform::PosixEnvironment env;
  sayloom::platform::PosixFiles files;
  // A few kilobytes per entry, so a kill often lands inside a write.
  const std::string padding(200, 'w');
  for (long long n = std::atoll(argv[1]);; ++n) {
    const auto now = std::chrono::system_clock::now();
    sayloom::config::HistoryEntry entry;
    entry.id = sayloom::config::history_id(now);
    entry.date = sayloom::config::UtcTimestamp::from(now);
    entry.raw_text = "entry-" + std::to_string(n);
    entry.final_text = padding;
    entry.word_count = 1;
    if (!sayloom::config::append_history(std::move(entry), env, files).ok()) return 1;
  }
}
