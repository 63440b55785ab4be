// The ledger of recordings on their way out: from the moment a stop takes a
// recording until its WAV file has been discarded, handed to the
// transcription job and dealt with there, or accounted for by the quit.
//
// Normally every recording ends with a log line of its own (discarded as
// too short, deleted after its paste, kept after a failure). When the
// program quits, the quit reads this ledger to say what became of the files
// still on their way (recording/quit.hpp): no new recording starts, no file
// goes to a job any more, a job still waiting for its transcript is dropped
// and its file kept. Once the quit has reported a file, the stop or job that
// held it does nothing more with it (it neither deletes nor logs it).
//
//   RecordingLedger& ledger = recording_ledger(app);
//   ledger.stop_begun(wav);            // the stop waits for the file
//   ledger.hand_to_job(wav);           // Handover::ToJob: spawn the job
//   ledger.job_finishing(wav);         // the job has its transcript
//   ledger.job_ended(wav);
//
// Stages of an entry: Stopping (the stop waits for the finalised file),
// Transcribing (the job reads, uploads, waits for the transcript) and
// Finishing (the job has its transcript and pastes, records, deletes).
//
// Threads: any thread. One internal mutex, held only inside these calls,
// never while a caller waits or does anything else.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "platform/shell.hpp"

namespace sayloom::api {

class RecordingLedger {
 public:
  enum class Stage { Stopping, Transcribing, Finishing };
  struct Entry {
    std::filesystem::path wav;
    Stage stage = Stage::Stopping;
  };
  enum class Handover {
    ToJob,       // the job may start
    KeepAtQuit,  // the program quits: no job; the caller says the file is kept
    Reported,    // the quit has accounted for the file already: say nothing
  };

  // A stop took this recording (under the lock of the active recording)
  // and will wait for its file.
  void stop_begun(const std::filesystem::path& wav);
  // The stop ended without a job (the clip discarded, or kept at the quit).
  // False when the quit has reported the file already: the caller then
  // neither deletes nor logs it.
  bool stop_ended(const std::filesystem::path& wav);
  // The stop hands its file to the transcription job.
  Handover hand_to_job(const std::filesystem::path& wav);
  // The job has its transcript and is about to paste. False when the
  // program quits: the job stops here and the quit reports it dropped.
  bool job_finishing(const std::filesystem::path& wav);
  // The job ended. True when the quit reports (or has reported) this job:
  // the job then logs no failure of its own.
  bool job_ended(const std::filesystem::path& wav);

  // The quit begins: from now on no recording starts and no file goes to a
  // job.
  void begin_quit();
  bool quitting() const;
  // True while a stop waits for its file or a job finishes: the quit gives
  // them their (bounded) time.
  bool settling() const;
  // The quit's account: every entry still here, in the order they came.
  // They are reported from then on.
  std::vector<Entry> close_for_quit();

 private:
  std::vector<Entry>::iterator find(const std::filesystem::path& wav);

  mutable std::mutex mutex_;
  bool quitting_ = false;
  std::vector<Entry> entries_;
  std::set<std::filesystem::path> reported_;
};

// The application's ledger (made and registered on first use).
RecordingLedger& recording_ledger(platform::App& app);

}  // namespace sayloom::api
