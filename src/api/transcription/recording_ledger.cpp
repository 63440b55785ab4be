/*
 * Tracks each recording between its stop and its end as one entry with a stage, together with a
 * set of paths the quit has already reported. Each method locks the one mutex for its whole body.
 * A normal recording goes stop_begun, then hand_to_job or stop_ended, then job_finishing and
 * job_ended. Once quitting_ is set, hand_to_job gives no file to a job and job_finishing returns
 * false. close_for_quit moves every entry's path into reported_, so later calls on those paths
 * leave them to the quit.
 */
#include "api/transcription/recording_ledger.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace sayloom::api {

std::vector<RecordingLedger::Entry>::iterator RecordingLedger::find(
    const std::filesystem::path& wav) {
  // A linear search; stop_begun and hand_to_job update an existing entry instead of adding one, so
  // each path appears at most once.
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const Entry& e) { return e.wav == wav; });
}

void RecordingLedger::stop_begun(const std::filesystem::path& wav) {
  std::lock_guard lock(mutex_);
  if (auto it = find(wav); it != entries_.end()) {
    it->stage = Stage::Stopping;
    return;
  }
  entries_.push_back(Entry{wav, Stage::Stopping});
}

bool RecordingLedger::stop_ended(const std::filesystem::path& wav) {
  std::lock_guard lock(mutex_);
  // A reported path's entry was already taken out by close_for_quit, so there is nothing to erase.
  if (reported_.count(wav) != 0) return false;
  if (auto it = find(wav); it != entries_.end()) entries_.erase(it);
  return true;
}

RecordingLedger::Handover RecordingLedger::hand_to_job(const std::filesystem::path& wav) {
  std::lock_guard lock(mutex_);
  if (reported_.count(wav) != 0) return Handover::Reported;
  auto it = find(wav);
  if (quitting_) {
    // The entry goes now so close_for_quit cannot list it too; the caller reports the file as
    // kept.
    if (it != entries_.end()) entries_.erase(it);
    return Handover::KeepAtQuit;
  }
  if (it == entries_.end()) {
    entries_.push_back(Entry{wav, Stage::Transcribing});
  } else {
    it->stage = Stage::Transcribing;
  }
  return Handover::ToJob;
}

bool RecordingLedger::job_finishing(const std::filesystem::path& wav) {
  std::lock_guard lock(mutex_);
  // An entry that is missing still returns true; only the stage update is skipped.
  if (quitting_ || reported_.count(wav) != 0) return false;
  if (auto it = find(wav); it != entries_.end()) it->stage = Stage::Finishing;
  return true;
}

bool RecordingLedger::job_ended(const std::filesystem::path& wav) {
  std::lock_guard lock(mutex_);
  if (reported_.count(wav) != 0) return true;
  auto it = find(wav);
  if (it == entries_.end()) return false;
  // A job cut short by the quit stays for the quit to report.
  if (quitting_ && it->stage == Stage::Transcribing) return true;
  // Every other ended job leaves the ledger, so a later close_for_quit does not report it.
  entries_.erase(it);
  return false;
}

void RecordingLedger::begin_quit() {
  std::lock_guard lock(mutex_);
  quitting_ = true;
}

bool RecordingLedger::quitting() const {
  std::lock_guard lock(mutex_);
  return quitting_;
}

bool RecordingLedger::settling() const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const Entry& e) { return e.stage != Stage::Transcribing; });
}

std::vector<RecordingLedger::Entry> RecordingLedger::close_for_quit() {
  std::lock_guard lock(mutex_);
  quitting_ = true;
  for (const Entry& e : entries_) reported_.insert(e.wav);
  // entries_ is left empty, while reported_ keeps its paths for the rest of the run.
  return std::exchange(entries_, {});
}

RecordingLedger& recording_ledger(platform::App& app) {
  if (auto ledger = app.try_state<RecordingLedger>()) return *ledger;
  (void)app.manage(std::make_shared<RecordingLedger>());  // the first registration wins
  // If another thread registered first, manage keeps that ledger and state returns it, so every
  // caller gets the same one.
  return app.state<RecordingLedger>();
}

}  // namespace sayloom::api
